#pragma once

// Internal to hosting/http: the state of the body a connection streams to
// its current request. The reads themselves are in connection_body.cpp.

#include <cstdint>
#include <string_view>

namespace hosting::http::detail {

// Unread body left after the reply is read and dropped up to this much so
// the connection can be kept; a longer rest closes it.
inline constexpr std::uint64_t kDrainLimit = 256 * 1024;

inline constexpr std::string_view kClosedBody = "http: invalid Read on closed Body";
inline constexpr std::string_view kTimeout = "i/o timeout";
inline constexpr std::string_view kUnexpectedEof = "unexpected EOF";

// The body of the current request as the connection streams it.
struct BodyState {
  std::uint64_t request_id = 0;  // bumped when a request ends: its body goes stale
  bool done = true;
  bool reading = false;
  bool broken = false;  // a body read failed: the stream cannot be resynchronised
  bool expect_continue = false;
  bool continue_sent = false;

  // A new request's body: `done` when its head said there is none.
  void start(bool is_done, bool expects_continue) {
    done = is_done;
    reading = false;
    broken = false;
    continue_sent = false;
    expect_continue = expects_continue;
  }
  // The client waits for 100 Continue before it sends the body.
  bool awaits_continue() const { return expect_continue && !continue_sent; }
};

}  // namespace hosting::http::detail
