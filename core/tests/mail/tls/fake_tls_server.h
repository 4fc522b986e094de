#pragma once
// Test helpers: throwaway certificates made with OpenSSL, and a scripted TLS
// server on 127.0.0.1 that serves one connection in a thread of its own.
#include <openssl/ssl.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace bjw::test {

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

struct Identity {
  Key key;
  Cert cert;
};

// A self-signed CA certificate.
Identity make_ca(const std::string& common_name);
// A server certificate for `alt_names` ("DNS:localhost,IP:127.0.0.1"), signed
// by `issuer`, or self-signed when `issuer` is null.
Identity make_server_cert(const std::string& alt_names, const Identity* issuer);
// A server certificate signed by `issuer` that names `common_name` only in its
// subject CN, with no subjectAltName.
Identity make_cn_only_cert(const std::string& common_name, const Identity& issuer);
std::string to_pem(X509* cert);

// `ca` trusted through the usual OpenSSL variable: SSL_CERT_FILE names a file of
// this process (ctest runs a suite's tests in parallel processes), which goes
// again with this object.
class TrustedCa {
 public:
  explicit TrustedCa(const Identity& ca);
  ~TrustedCa();
  TrustedCa(const TrustedCa&) = delete;
  TrustedCa& operator=(const TrustedCa&) = delete;

 private:
  std::string path_;
};

// The server's end of one connection. Reads and writes block for at most 10 s
// so a test can never hang.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual std::string read_line() = 0;  // "" at the end of the stream
  virtual void send(const std::string& bytes) = 0;
  // Ends the connection with a TCP reset once the script returns, with no TLS
  // close alert: a server that went away.
  virtual void reset() = 0;
  // Blocks until the client closes (or 10 s pass): a silent server.
  void wait_for_close();
};

enum class ServerTls { modern, tls11_only, none };

class FakeServer {
 public:
  FakeServer(const Identity* identity, ServerTls mode, std::function<void(Peer&)> script);
  ~FakeServer();
  std::uint16_t port() const { return port_; }

 private:
  void run(const Identity* identity, ServerTls mode, std::function<void(Peer&)> script);
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace bjw::test
