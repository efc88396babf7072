#include "hosting/exposition/gzip_compress.h"

#include <zlib.h>

#include <climits>

namespace hosting::exposition {

Result<std::string> gzip_compress(std::string_view data) {
  // One deflate call takes 32-bit lengths; no exposition comes near that.
  if (data.size() > UINT_MAX / 2) return Error("gzip: the body is too large");
  z_stream zs{};
  // 16 + window bits: a gzip header and trailer instead of zlib's.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return Error("gzip: cannot start the compressor");
  }
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return Error("gzip: compression failed");
  return out;
}

}  // namespace hosting::exposition
