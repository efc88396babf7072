/*
 * Tests the TLS side of Listener: loading a certificate and key with use_tls, serving HTTPS, and
 * closing a client whose handshake stalls. TlsServing binds a loopback listener with one thread on
 * a port the system picks, gathers error-log lines under a mutex, and serves a handler that
 * reports whether the request came over TLS and what body it read. The tests call use_tls before
 * start(), which runs serve on a background thread. The destructor closes the listener and then
 * joins that thread.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hosting/http/listener.h"
#include "tests/hosting/http/raw_client.h"
#include "tests/support/tls_certificate.h"

// The serving cases shared with plain connections run over both in
// listener_test.cpp; here is what only TLS has: loading the files and the
// handshake.
namespace hosting::http {
namespace {

using testing::CertificateFiles;
using testing::RawClient;
using testing::Wire;
using namespace std::chrono_literals;

class TlsServing {
 public:
  explicit TlsServing(ListenerOptions options = {}) {
    // Port 0 lets the system choose a free port, which the tests read back through port().
    options.address = "127.0.0.1:0";
    options.threads = 1;
    // Log lines can arrive from the serving thread while the test reads errors(), so both sides
    // take mutex_.
    options.error_log = [this](std::string_view text) {
      std::lock_guard lock(mutex_);
      errors_.emplace_back(text);
    };
    auto listener = Listener::listen(std::move(options));
    // A listen failure becomes an exception, so the constructor fails the test with the listener's
    // error text.
    if (!listener) throw std::runtime_error(listener.error().text());
    listener_ = std::move(listener).value();
  }
  ~TlsServing() {
    listener_->close();
    if (thread_.joinable()) thread_.join();
  }
  Listener& listener() { return *listener_; }
  void start() {
    thread_ = std::thread([this] { listener_->serve(hello); });
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  static Task<void> hello(ResponseWriter& w, Request& r) {
    auto body = co_await read_all(*r.body);
    // If reading the body fails, its error text is written in place of the body, so the reply
    // still shows what happened.
    w.write(fmt::format("tls={} body={}", r.tls, body ? *body : body.error().text()));
  }

  std::unique_ptr<Listener> listener_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> errors_;
};

TEST(Tls, ServesHttpsAfterLoadingTheFiles) {
  CertificateFiles files;
  TlsServing s;
  ASSERT_EQ(s.listener().use_tls(files.cert, files.key), std::nullopt);
  s.start();
  RawClient c(s.listener().port(), Wire::tls);
  ASSERT_TRUE(c.connected());
  // Connection: close asks the server to close after this reply, which wait_closed then checks.
  c.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi");
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "tls=true body=hi");
  EXPECT_TRUE(c.wait_closed());
}

TEST(Tls, LoadFailures) {
  CertificateFiles files;
  TlsServing s;
  // A certificate path that does not exist gives an error whose text begins with the certificate
  // prefix.
  auto missing = s.listener().use_tls((files.dir / "nope.pem").string(), files.key);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->text().rfind("tls: cannot load certificate ", 0), 0u) << missing->text();
  // Only the certificate configured: the key cannot be loaded.
  auto no_key = s.listener().use_tls(files.cert, "");
  ASSERT_TRUE(no_key);
  EXPECT_EQ(no_key->text().rfind("tls: cannot load private key ", 0), 0u) << no_key->text();

  CertificateFiles other;
  // The key comes from a second, separately generated pair, so it does not belong to the
  // certificate, and the mismatch is reported as a key load failure.
  auto mismatch = s.listener().use_tls(files.cert, other.key);
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->text().rfind("tls: cannot load private key ", 0), 0u) << mismatch->text();
}

// A client that connects and never finishes its handshake holds a
// connection only as long as the read time-out; the server goes on serving.
TEST(Tls, AStalledHandshakeEndsAtTheReadTimeout) {
  CertificateFiles files;
  ListenerOptions options;
  // The 200 ms read timeout is what bounds the stalled handshakes below.
  options.read_timeout = 200ms;
  TlsServing s(options);
  ASSERT_EQ(s.listener().use_tls(files.cert, files.key), std::nullopt);
  s.start();
  struct Case {
    const char* name;
    std::string sent;
  };
  // One client sends nothing, and the other sends a few bytes and then nothing.
  const Case cases[] = {
      {"nothing sent", ""},
      {"a record header and no more", std::string("\x16\x03\x01\x02\x00", 5)},
  };
  for (const auto& tc : cases) {
    RawClient stalled(s.listener().port());  // plain bytes: no handshake of its own
    ASSERT_TRUE(stalled.connected()) << tc.name;
    if (!tc.sent.empty()) stalled.send(tc.sent);
    EXPECT_TRUE(stalled.wait_closed()) << tc.name;
    // The server closes without writing anything to a client that never finished its handshake.
    EXPECT_EQ(stalled.pending(), "") << tc.name;
  }
  auto errors = s.errors();
  // One handshake error is logged for each stalled client, naming the peer address and ending in
  // an i/o timeout.
  ASSERT_EQ(errors.size(), 2u);
  for (const auto& e : errors) {
    EXPECT_EQ(e.rfind("http: TLS handshake error from 127.0.0.1:", 0), 0u) << e;
    EXPECT_NE(e.find(": i/o timeout"), std::string::npos) << e;
  }

  // After both stalls, a real TLS client on the same listener is still served, here without asking
  // for the connection to close.
  RawClient c(s.listener().port(), Wire::tls);
  ASSERT_TRUE(c.connected());
  c.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\nok");
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "tls=true body=ok");
}

}  // namespace
}  // namespace hosting::http
