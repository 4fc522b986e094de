/*
 * Makes throwaway P-256 certificates in memory and plays the server side of one scripted
 * connection on a loopback port. The FakeServer constructor binds and listens before it starts its
 * thread, so port() is valid and a client can connect as soon as the object exists. run() then
 * accepts once, does the TLS handshake unless the mode is none, and hands a SocketPeer to the
 * script. The destructor joins that thread, so the identity and whatever the script captured by
 * reference must outlive the server, and results the script stored can be read once it is gone.
 */
#include "fake_tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "mail/tls.h"

namespace bjw::test {
namespace {

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // "hash" for the subject key identifier is computed from the public key of `cert`, so make_cert
  // sets the key before it adds extensions.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("bad certificate extension");
  // X509_add_ext stores a copy, so the extension made here is still freed here.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Identity make_cert(const std::string& cn, const Identity* issuer, bool ca, const std::string& alt_names) {
  static long serial = 1;
  Identity id{Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")), Cert(X509_new())};
  X509* x = id.cert.get();
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, id.key.get());
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // Without an issuer the certificate signs itself: its own subject becomes the issuer name and
  // its own key makes the signature.
  X509* signer = issuer ? issuer->cert.get() : x;
  X509_set_issuer_name(x, X509_get_subject_name(signer));
  add_ext(x, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  add_ext(x, signer, NID_subject_key_identifier, "hash");
  if (ca) add_ext(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  if (!alt_names.empty()) add_ext(x, signer, NID_subject_alt_name, alt_names.c_str());
  // The signature covers everything set above, so signing has to stay the last step.
  X509_sign(x, issuer ? issuer->key.get() : id.key.get(), EVP_sha256());
  return id;
}

// The plain socket or the TLS session of one accepted connection.
class SocketPeer final : public Peer {
 public:
  SocketPeer(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  std::string read_line() override {
    std::string line;
    char c = 0;
    // Reading byte by byte takes nothing beyond the line feed. A timeout, an error or the end of
    // the stream returns what has arrived so far.
    while (read_byte(c)) {
      line += c;
      if (c == '\n') break;
    }
    return line;
  }
  void send(const std::string& bytes) override {
    if (ssl_) {
      SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    } else {
      ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
  }
  void reset() override {
    const linger abort{1, 0};  // close() sends RST
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    // The linger option acts only when run() closes the socket. This flag makes run() leave out
    // SSL_shutdown, which would send a close alert first.
    reset_ = true;
  }
  bool was_reset() const { return reset_; }

 private:
  bool read_byte(char& c) {
    if (ssl_) return SSL_read(ssl_, &c, 1) == 1;
    return ::recv(fd_, &c, 1, 0) == 1;
  }
  int fd_;
  SSL* ssl_;
  bool reset_ = false;
};

}  // namespace

Identity make_ca(const std::string& common_name) { return make_cert(common_name, nullptr, true, ""); }

Identity make_server_cert(const std::string& alt_names, const Identity* issuer) {
  return make_cert("fake mail server", issuer, false, alt_names);
}

Identity make_cn_only_cert(const std::string& common_name, const Identity& issuer) {
  return make_cert(common_name, &issuer, false, "");
}

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own buffer, so the string is copied before BIO_free.
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return pem;
}

TrustedCa::TrustedCa(const Identity& ca)
    : path_(std::filesystem::temp_directory_path() / ("bjw-test-ca-" + std::to_string(getpid()) + ".pem")) {
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // variable names it.
  std::ofstream(path_) << to_pem(ca.cert.get());
  setenv("SSL_CERT_FILE", path_.c_str(), 1);
}

TrustedCa::~TrustedCa() {
  unsetenv("SSL_CERT_FILE");
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void Peer::wait_for_close() {
  while (!read_line().empty()) {
  }
}

FakeServer::FakeServer(const Identity* identity, ServerTls mode, std::function<void(Peer&)> script) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listen_fd_, 4) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("fake server cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this, identity, mode, script = std::move(script)] { run(identity, mode, script); });
}

FakeServer::~FakeServer() {
  // Joining comes first because run() still uses listen_fd_. If no client connects, this waits up
  // to the 10 s of the poll.
  thread_.join();
  ::close(listen_fd_);
}

void FakeServer::run(const Identity* identity, ServerTls mode, std::function<void(Peer&)> script) {
  pollfd p{listen_fd_, POLLIN, 0};
  if (::poll(&p, 1, 10'000) != 1) return;  // no client came
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  bool ready = true;
  if (mode != ServerTls::none) {
    ctx = SSL_CTX_new(TLS_server_method());
    if (mode == ServerTls::tls11_only) {
      // OpenSSL's default security level can rule out TLS 1.1 on this side. Level 0 lets the
      // server offer it, so the refusal is the client's.
      SSL_CTX_set_security_level(ctx, 0);
      SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
      SSL_CTX_set_min_proto_version(ctx, TLS1_1_VERSION);
      SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
    }
    SSL_CTX_use_certificate(ctx, identity->cert.get());
    SSL_CTX_use_PrivateKey(ctx, identity->key.get());
    ssl = SSL_new(ctx);
    bjw::ssl_set_socket(ssl, fd);
    // After a failed handshake the script never runs, and what it would have stored stays
    // untouched.
    ready = SSL_accept(ssl) == 1;
    ERR_clear_error();
  }
  bool reset = false;
  if (ready) {
    SocketPeer peer(fd, ssl);
    script(peer);
    reset = peer.was_reset();
  }
  if (ssl) {
    if (!reset) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  if (ctx) SSL_CTX_free(ctx);
  ::close(fd);
}

}  // namespace bjw::test
