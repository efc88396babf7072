// OpenSSL for the service binary, loaded when first called instead of at
// every start.
//
// Only a server configured with "CertFile"/"KeyFile" calls OpenSSL, yet
// linking libssl and libcrypto made every start load, relocate and
// initialise them: a few milliseconds and about 1.7 MB of resident memory.
// This file defines every OpenSSL function the service calls (with the
// prototypes of OpenSSL's own headers, so a mismatch does not compile);
// each forwards to the real function, looked up in libssl.so.3 (and the
// libcrypto.so.3 it depends on) the first time any of them is called.
//
// The binary is linked with --as-needed after these definitions, so libssl
// stays out of its needed libraries as long as this list is complete. A
// newly used OpenSSL function missing here is still resolved by linking
// libssl the ordinary way; `bench/startup/startup.sh` then shows libssl and
// libcrypto among the mapped objects again: add the function here.
//
// Other users of libssl.so.3 in the process (libcurl, the exporter module's
// gRPC) load the same library, so there is one OpenSSL in the process.

#include <dlfcn.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kLibrary = "libssl.so.3";
constexpr const char* kVersion = "OPENSSL_3.0.0";

// The service cannot go on without a function it is about to call; the
// loader's own text says which library or symbol is missing.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "tolvaran: cannot load OpenSSL (%s): %s\n", kLibrary, what);
  std::abort();
}

void* library() {
  static void* handle = [] {
    void* h = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) fail(::dlerror());
    return h;
  }();
  return handle;
}

// Looks `name` up once per function, at its first call; thread-safe
// through the function-local statics of the callers.
template <class Fn>
Fn* resolve(const char* name) {
  void* symbol = ::dlvsym(library(), name, kVersion);
  if (symbol == nullptr) fail(name);
  return reinterpret_cast<Fn*>(symbol);
}

}  // namespace

// Defines `ret name params` (the prototype OpenSSL declares) as a call of
// the real function with `args`.
#define TOLVARAN_OPENSSL_FORWARD(ret, name, params, args) \
  extern "C" ret name params {                            \
    static auto* real = resolve<decltype(::name)>(#name); \
    return real args;                                     \
  }

// The parameter lists would be formatted as expressions.
// clang-format off
TOLVARAN_OPENSSL_FORWARD(long, BIO_ctrl, (BIO* b, int cmd, long larg, void* parg),
                         (b, cmd, larg, parg))
TOLVARAN_OPENSSL_FORWARD(size_t, BIO_ctrl_pending, (BIO* b), (b))
TOLVARAN_OPENSSL_FORWARD(int, BIO_free, (BIO* a), (a))
TOLVARAN_OPENSSL_FORWARD(int, BIO_new_bio_pair,
                         (BIO** bio1, size_t writebuf1, BIO** bio2, size_t writebuf2),
                         (bio1, writebuf1, bio2, writebuf2))
TOLVARAN_OPENSSL_FORWARD(int, BIO_read, (BIO* b, void* data, int dlen), (b, data, dlen))
TOLVARAN_OPENSSL_FORWARD(int, BIO_write, (BIO* b, const void* data, int dlen), (b, data, dlen))
TOLVARAN_OPENSSL_FORWARD(void, ERR_clear_error, (void), ())
TOLVARAN_OPENSSL_FORWARD(unsigned long, ERR_get_error, (void), ())
TOLVARAN_OPENSSL_FORWARD(const char*, ERR_lib_error_string, (unsigned long e), (e))
TOLVARAN_OPENSSL_FORWARD(const char*, ERR_reason_error_string, (unsigned long e), (e))
TOLVARAN_OPENSSL_FORWARD(long, SSL_CTX_ctrl, (SSL_CTX* ctx, int cmd, long larg, void* parg),
                         (ctx, cmd, larg, parg))
TOLVARAN_OPENSSL_FORWARD(void, SSL_CTX_free, (SSL_CTX* ctx), (ctx))
TOLVARAN_OPENSSL_FORWARD(void*, SSL_CTX_get_default_passwd_cb_userdata, (SSL_CTX* ctx), (ctx))
TOLVARAN_OPENSSL_FORWARD(void*, SSL_CTX_get_ex_data, (const SSL_CTX* ssl, int idx), (ssl, idx))
TOLVARAN_OPENSSL_FORWARD(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* meth), (meth))
TOLVARAN_OPENSSL_FORWARD(void, SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX* ctx, void* u),
                         (ctx, u))
TOLVARAN_OPENSSL_FORWARD(int, SSL_CTX_set_ex_data, (SSL_CTX* ssl, int idx, void* data),
                         (ssl, idx, data))
TOLVARAN_OPENSSL_FORWARD(uint64_t, SSL_CTX_set_options, (SSL_CTX* ctx, uint64_t op), (ctx, op))
TOLVARAN_OPENSSL_FORWARD(int, SSL_CTX_use_PrivateKey_file,
                         (SSL_CTX* ctx, const char* file, int type), (ctx, file, type))
TOLVARAN_OPENSSL_FORWARD(int, SSL_CTX_use_certificate_chain_file, (SSL_CTX* ctx, const char* file),
                         (ctx, file))
TOLVARAN_OPENSSL_FORWARD(int, SSL_accept, (SSL* ssl), (ssl))
TOLVARAN_OPENSSL_FORWARD(int, SSL_connect, (SSL* ssl), (ssl))
TOLVARAN_OPENSSL_FORWARD(long, SSL_ctrl, (SSL* ssl, int cmd, long larg, void* parg),
                         (ssl, cmd, larg, parg))
TOLVARAN_OPENSSL_FORWARD(void, SSL_free, (SSL* ssl), (ssl))
TOLVARAN_OPENSSL_FORWARD(int, SSL_get_error, (const SSL* s, int ret_code), (s, ret_code))
TOLVARAN_OPENSSL_FORWARD(void*, SSL_get_ex_data, (const SSL* ssl, int idx), (ssl, idx))
TOLVARAN_OPENSSL_FORWARD(int, SSL_get_shutdown, (const SSL* ssl), (ssl))
TOLVARAN_OPENSSL_FORWARD(SSL*, SSL_new, (SSL_CTX* ctx), (ctx))
TOLVARAN_OPENSSL_FORWARD(int, SSL_read, (SSL* ssl, void* buf, int num), (ssl, buf, num))
TOLVARAN_OPENSSL_FORWARD(void, SSL_set_bio, (SSL* s, BIO* rbio, BIO* wbio), (s, rbio, wbio))
TOLVARAN_OPENSSL_FORWARD(int, SSL_set_ex_data, (SSL* ssl, int idx, void* data), (ssl, idx, data))
TOLVARAN_OPENSSL_FORWARD(int, SSL_write, (SSL* ssl, const void* buf, int num), (ssl, buf, num))
TOLVARAN_OPENSSL_FORWARD(const SSL_METHOD*, TLS_client_method, (void), ())
TOLVARAN_OPENSSL_FORWARD(const SSL_METHOD*, TLS_method, (void), ())
TOLVARAN_OPENSSL_FORWARD(const SSL_METHOD*, TLS_server_method, (void), ())
// clang-format on
