/*
 * Performs non-blocking recv and sendmsg directly on a descriptor and maps errno onto Asio's error
 * codes. As a result, EAGAIN reads as would_block, and results compare against Asio's error
 * constants. It also says which errors mean the peer has gone, and lends a per-thread scratch
 * buffer.
 */
#include "hosting/http/socket_io.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <cerrno>

namespace hosting::http::detail {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// errno after a failed non-blocking socket call, as Asio reports it.
error_code last_socket_error() {
  if (errno == EAGAIN || errno == EWOULDBLOCK) return asio::error::would_block;
  return error_code(errno, asio::error::get_system_category());
}

}  // namespace

std::size_t read_now(int fd, asio::mutable_buffer buffer, error_code& ec) {
  // The socket call itself: Asio's synchronous read costs more than the
  // call in its error handling.
  for (;;) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n > 0) {
      ec = {};
      return static_cast<std::size_t>(n);
    }
    if (n == 0) {
      // recv returns 0 both for an empty buffer and at end of stream; only with a non-empty buffer
      // does 0 mean eof.
      ec = buffer.size() == 0 ? error_code() : error_code(asio::error::eof);
      return 0;
    }
    // A call interrupted by a signal is retried instead of being reported as an error.
    if (errno == EINTR) continue;
    ec = last_socket_error();
    return 0;
  }
}

std::size_t send_now(int fd, const std::array<asio::const_buffer, 2>& buffers, error_code& ec) {
  std::array<iovec, 2> iov{};
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    iov[i].iov_base = const_cast<void*>(buffers[i].data());
    iov[i].iov_len = buffers[i].size();
  }
  msghdr msg{};
  msg.msg_iov = iov.data();
  msg.msg_iovlen = iov.size();
  for (;;) {
    // MSG_NOSIGNAL makes a closed peer yield EPIPE (broken_pipe) instead of raising SIGPIPE; a
    // partial send returns the count the socket took.
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n >= 0) {
      ec = {};
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) continue;
    ec = last_socket_error();
    return 0;
  }
}

bool is_peer_close(const error_code& ec) {
  namespace bhttp = boost::beast::http;
  // Truncated TLS, reset and broken pipe count as the peer leaving, alongside plain eof and
  // Beast's end-of-stream conditions.
  return ec == asio::error::eof || ec == bhttp::error::end_of_stream ||
         ec == bhttp::error::partial_message || ec == asio::ssl::error::stream_truncated ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
}

std::span<char> discard_buffer() {
  thread_local std::array<char, 16 * 1024> buffer;
  return buffer;
}

}  // namespace hosting::http::detail
