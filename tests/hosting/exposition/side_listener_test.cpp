// The listener options both side listeners serve with, through a real
// listener over loopback: clients that send nothing or trickle a request
// are closed after the read bound, while a handler may run past it; and
// connections beyond the cap are closed at accept. The bound is shortened
// here; its real length is the default of SideListenerLimits.

#include "hosting/exposition/side_listener.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "hosting/http/async.h"
#include "tests/hosting/http/raw_client.h"

namespace hosting::exposition {
namespace {

using testing::RawClient;
using namespace std::chrono_literals;

constexpr std::string_view kHealth = "GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n";

// A profile-like window: the reply comes after `window`.
constexpr auto kWindow = 1500ms;

class SideServing {
 public:
  explicit SideServing(const SideListenerLimits& limits) {
    if (table_.add("/healthz", [](http::ResponseWriter& w, http::Request&) -> http::Task<void> {
          w.write("OK");
          co_return;
        })) {
      throw std::runtime_error("healthz refused");
    }
    if (table_.add("/window", [](http::ResponseWriter& w, http::Request&) -> http::Task<void> {
          http::Event never;
          co_await never.wait_until(std::chrono::steady_clock::now() + kWindow);
          w.write("done");
        })) {
      throw std::runtime_error("window refused");
    }
    auto listener = http::Listener::listen(side_listener_options("127.0.0.1:0", limits));
    if (!listener) throw std::runtime_error(listener.error().text());
    listener_ = std::move(listener).value();
    thread_ = std::thread([this] {
      listener_->serve(
          [this](http::ResponseWriter& w, http::Request& r) { return table_.serve(w, r); });
    });
  }
  ~SideServing() {
    listener_->close();
    thread_.join();
  }
  RawClient client() const { return RawClient(listener_->port()); }

 private:
  http::RouteTable table_;
  std::unique_ptr<http::Listener> listener_;
  std::thread thread_;
};

TEST(SideListenerOptions, IdleAndTricklingClientsEndAfterTheReadBoundAWindowDoesNot) {
  SideListenerLimits limits;
  limits.read_timeout = 300ms;
  SideServing s(limits);

  auto window = s.client();
  window.send("GET /window HTTP/1.1\r\nHost: t\r\n\r\n");

  auto idle = s.client();
  EXPECT_TRUE(idle.wait_closed());

  // A byte of a header line every 50 ms: never a whole request, yet never
  // quiet for long. It must be cut off well before it could finish.
  auto trickle = s.client();
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    trickle.send(i == 0 ? "GET /healthz HTTP/1.1\r\n" : "X");
    closed = trickle.wait_closed(50ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(trickle.pending().empty()) << trickle.pending();

  auto r = window.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "done");
}

TEST(SideListenerOptions, ConnectionsBeyondTheCapAreClosedAtAccept) {
  SideListenerLimits limits;
  limits.max_connections = 3;
  SideServing s(limits);
  std::vector<RawClient> held;
  for (int i = 0; i < 3; ++i) held.push_back(s.client());
  auto beyond = s.client();
  EXPECT_TRUE(beyond.wait_closed());
  EXPECT_TRUE(beyond.pending().empty());
  for (auto& c : held) {
    c.send(kHealth);
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "OK");
  }
}

}  // namespace
}  // namespace hosting::exposition
