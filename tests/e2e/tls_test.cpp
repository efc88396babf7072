// The real binary serving HTTPS: the service loads OpenSSL only when a
// certificate is configured, so this is where that path runs end to end.

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/tolvaran_process.h"
#include "tests/hosting/http/raw_client.h"
#include "tests/support/tls_certificate.h"

namespace tolvaran::e2e {
namespace {

class Tls : public ServedTest {};

TEST_F(Tls, ServesHttpsWithTheConfiguredCertificate) {
  hosting::testing::write_self_signed_certificate(dir_ / "cert.pem", dir_ / "key.pem");
  ASSERT_NO_FATAL_FAILURE(serve("CertFile: cert.pem\nKeyFile: key.pem\n"));
  hosting::testing::RawClient c(port(), hosting::testing::Wire::tls);
  ASSERT_TRUE(c.connected());
  c.send(
      post("/tolvaran/clue/add", "Connection: close\r\nContent-Type: application/json\r\n", "{}"));
  EXPECT_TRUE(c.wait_closed());
  const std::string& reply = c.pending();
  EXPECT_EQ(reply.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("field \"base_user_id\" is not set"), std::string::npos) << reply;
}

}  // namespace
}  // namespace tolvaran::e2e
