/*
 * Compresses a backup into a gzip file. The source is read in 64 KiB blocks, each block is fed to
 * a zlib deflate stream set up with the gzip wrapper, and all output is written before the next
 * read. Fd and Deflater release the descriptors and the zlib stream on every early return, so each
 * error path only returns its error.
 */
#include "hosting/logging/gzip_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "hosting/common/regular_file.h"
#include "hosting/logging/file_system.h"

namespace hosting::logging {

namespace {

// Owns a descriptor; closing it explicitly reports the error.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Sets the descriptor to -1 before closing, so the destructor never closes it a second time, and
  // hands back close's result for the caller to report.
  int release_and_close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd);
  }

 private:
  int fd_;
};

// Unlike the writev loop in file_system, this loop reports failure. A zero-byte write is given
// EIO, so os_error has an errno to describe.
bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Ends the deflate stream whatever happens.
struct Deflater {
  z_stream stream{};
  bool ready = false;
  ~Deflater() {
    if (ready) deflateEnd(&stream);
  }
};

}  // namespace

Status gzip_file(const std::string& source, const std::string& target, Status& source_close_error) {
  Fd in(open_regular_file(source, O_RDONLY));
  if (in.get() < 0) return open_error(source);
  Fd out(open_regular_file(target, O_WRONLY | O_CREAT | O_TRUNC, 0666));
  if (out.get() < 0) return open_error(target);

  Deflater z;
  // 15 window bits plus 16 asks zlib for the gzip wrapper.
  if (deflateInit2(&z.stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Error("gzip " + target + ": cannot start the compressor");
  }
  z.ready = true;

  std::vector<unsigned char> input(64 * 1024);
  std::vector<unsigned char> output(64 * 1024);
  for (bool done = false; !done;) {
    ssize_t n = ::read(in.get(), input.data(), input.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error("read", source);
    // A read of zero bytes means end of file, so that pass asks deflate to finish the stream.
    int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.stream.next_in = input.data();
    z.stream.avail_in = static_cast<uInt>(n);
    int rc = Z_OK;
    // deflate is called again while it fills the whole output buffer, because more output may be
    // pending. A partly filled buffer means the input it was given has been consumed.
    do {
      z.stream.next_out = output.data();
      z.stream.avail_out = static_cast<uInt>(output.size());
      rc = deflate(&z.stream, flush);
      if (rc == Z_STREAM_ERROR) return Error("gzip " + target + ": compressor failed");
      std::size_t have = output.size() - z.stream.avail_out;
      if (!write_all(out.get(), output.data(), have)) return os_error("write", target);
    } while (z.stream.avail_out == 0);
    // Only Z_STREAM_END, reached after Z_FINISH, ends the outer loop.
    done = rc == Z_STREAM_END;
  }
  // The backup is removed after this returns: its compressed copy must be on
  // disk first.
  if (::fsync(out.get()) != 0) return os_error("sync", target);
  // The target is closed before the source. Failing to close the target fails the compression;
  // failing to close the source is only handed back.
  if (out.release_and_close() != 0) return os_error("close", target);
  if (in.release_and_close() != 0) source_close_error = os_error("close", source);
  return std::nullopt;
}

}  // namespace hosting::logging
