#pragma once

// Internal to hosting/http: the plain socket's calls that bypass Asio, and
// the two byte sources the parser reads from without waiting. Includes
// Asio; never include it from other folders.

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <span>

namespace hosting::http::detail {

// What socket `fd` holds now, into `buffer`; would_block when it holds
// nothing, eof once the peer has ended its side.
std::size_t read_now(int fd, boost::asio::mutable_buffer buffer, boost::system::error_code& ec);

// What socket `fd` takes of `buffers` now, without waiting.
std::size_t send_now(int fd, const std::array<boost::asio::const_buffer, 2>& buffers,
                     boost::system::error_code& ec);

// The ends of a connection that mean the peer has gone, not that it sent
// something wrong.
bool is_peer_close(const boost::system::error_code& ec);

// Bytes read only to be dropped. Shared by the connections of one thread:
// nobody reads what lands here.
std::span<char> discard_buffer();

// Stands in for the connection's stream once its input has ended: the
// parser takes what is buffered, and a read for more finds the end at once.
struct EndedStream {
  template <class Buffers>
  std::size_t read_some(const Buffers&, boost::system::error_code& ec) {
    ec = boost::asio::error::eof;
    return 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers&) {
    throw boost::system::system_error(boost::asio::error::eof);
  }
};

// Takes what the socket holds without waiting for more: a read finding
// nothing fails with would_block, and the caller waits for readiness.
struct SocketNow {
  int fd;
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    // The parser hands one buffer at a time (its flat buffer's free space).
    return read_now(fd, *boost::asio::buffer_sequence_begin(buffers), ec);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
};

}  // namespace hosting::http::detail
