/*
 * Builds gzip bytes for tests with zlib: window bits of 16 + MAX_WBITS make deflateInit2 write a
 * gzip wrapper, and a gz_header adds the optional file name.
 */
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>

namespace hosting::pipeline::testing {

// `text` as one gzip member, with a file name in its header when given.
inline std::string gzip(const std::string& text, const std::string& name = {}) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  gz_header head{};
  // head.name needs a mutable pointer that stays valid until deflate writes the header, so it
  // points into a local copy.
  std::string name_copy = name;
  if (!name.empty()) {
    head.name = reinterpret_cast<Bytef*>(name_copy.data());
    deflateSetHeader(&zs, &head);
  }
  // The output must take the whole member in one Z_FINISH call, header and name included.
  // Otherwise deflate does not return Z_STREAM_END and the helper throws.
  std::string out(deflateBound(&zs, text.size()) + 64 + name.size(), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace hosting::pipeline::testing
