#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "hosting/http/listener.h"

namespace hosting::http {
namespace {

namespace fs = std::filesystem;

// A self-signed certificate and its key, written as PEM files.
struct CertFiles {
  fs::path dir;
  fs::path cert;
  fs::path key;

  CertFiles() {
    std::string tmpl = (fs::temp_directory_path() / "tolvaran-tls-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    cert = dir / "cert.pem";
    key = dir / "key.pem";
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* x509 = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    X509_gmtime_adj(X509_getm_notBefore(x509), 0);
    X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
    X509_set_pubkey(x509, pkey);
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(x509, name);
    X509_sign(x509, pkey, EVP_sha256());
    FILE* f = std::fopen(cert.c_str(), "w");
    PEM_write_X509(f, x509);
    std::fclose(f);
    f = std::fopen(key.c_str(), "w");
    PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(x509);
    EVP_PKEY_free(pkey);
  }
  ~CertFiles() { fs::remove_all(dir); }
};

// One HTTPS exchange over a fresh connection; returns what the server sent
// until it closed.
std::string https_exchange(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "connect failed";
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  std::string out;
  if (SSL_connect(ssl) == 1) {
    SSL_write(ssl, request.data(), static_cast<int>(request.size()));
    char buf[4096];
    int n;
    while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  } else {
    out = "handshake failed";
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return out;
}

std::unique_ptr<Listener> loopback_listener() {
  ListenerOptions options;
  options.address = "127.0.0.1:0";
  options.threads = 1;
  auto listener = Listener::listen(options);
  if (!listener) throw std::runtime_error(listener.error().text());
  return std::move(listener).value();
}

Task<void> hello(ResponseWriter& w, Request& r) {
  auto body = co_await read_all(*r.body);
  w.write(fmt::format("tls={} body={}", r.tls, body ? *body : body.error().text()));
}

TEST(Tls, ServesHttpsAfterLoadingTheFiles) {
  CertFiles files;
  auto listener = loopback_listener();
  ASSERT_EQ(listener->use_tls(files.cert, files.key), std::nullopt);
  std::thread serving([&] { listener->serve(hello); });
  std::string reply = https_exchange(
      listener->port(),
      "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi");
  listener->close();
  serving.join();
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("\r\n\r\ntls=true body=hi"), std::string::npos) << reply;
}

TEST(Tls, LoadFailures) {
  CertFiles files;
  auto listener = loopback_listener();
  auto missing = listener->use_tls((files.dir / "nope.pem").string(), files.key);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->text().rfind("tls: cannot load certificate ", 0), 0u) << missing->text();
  // Only the certificate configured: the key cannot be loaded.
  auto no_key = listener->use_tls(files.cert, "");
  ASSERT_TRUE(no_key);
  EXPECT_EQ(no_key->text().rfind("tls: cannot load private key ", 0), 0u) << no_key->text();

  CertFiles other;
  auto mismatch = listener->use_tls(files.cert, other.key);
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->text().rfind("tls: cannot load private key ", 0), 0u) << mismatch->text();
}

}  // namespace
}  // namespace hosting::http
