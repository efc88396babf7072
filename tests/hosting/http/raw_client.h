#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct ssl_st SSL;

// A blocking loopback client that speaks bytes, not HTTP: tests write exact
// request lines and read replies with a time bound, so a server that hangs
// fails the test instead of hanging it.
namespace hosting::testing {

struct RawResponse {
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of a header (exact name), or none.
  std::optional<std::string> header(std::string_view name) const;
};

// Plain bytes on the socket, or TLS laid over it (no certificate check:
// the servers under test use self-signed ones).
enum class Wire { plain, tls };

class RawClient {
 public:
  static constexpr std::chrono::milliseconds kBound{5000};

  // Not connected() when the connection or the TLS handshake fails.
  explicit RawClient(std::uint16_t port, Wire wire = Wire::plain);
  ~RawClient();
  RawClient(RawClient&& other) noexcept;
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const noexcept { return fd_ >= 0; }
  void send(std::string_view bytes);
  // Over TLS the end is announced (close_notify) before the socket's
  // write side is shut.
  void shutdown_write();
  // Closes the socket at once, over TLS without announcing it.
  void close();

  // Reads one reply framed by Content-Length (or by the end of the stream
  // when it has none). `head`: the reply to HEAD, no body follows.
  std::optional<RawResponse> read_response(bool head = false,
                                           std::chrono::milliseconds bound = kBound);
  // Reads until `marker` has been seen; returns what was read up to and
  // including it, or none on time-out or end of stream.
  std::optional<std::string> read_until(std::string_view marker,
                                        std::chrono::milliseconds bound = kBound);
  // True when the server closes the connection (end of stream or reset)
  // within the bound; bytes that arrive meanwhile are kept for later reads.
  bool wait_closed(std::chrono::milliseconds bound = kBound);
  // Bytes already received and not yet consumed by a read.
  const std::string& pending() const noexcept { return pending_; }

 private:
  // Receives more bytes; false on end of stream, error or time-out.
  bool fill(std::chrono::steady_clock::time_point deadline);

  // Waits until the socket can be read (or written too); false on
  // time-out.
  bool wait_ready(std::chrono::steady_clock::time_point deadline, bool write) const;

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  std::string pending_;
  bool eof_ = false;
};

// A loopback port held by a plain listening socket (no SO_REUSEPORT), so
// that a server asked to listen there fails.
class HeldPort {
 public:
  HeldPort();
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  std::uint16_t port() const noexcept { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace hosting::testing
