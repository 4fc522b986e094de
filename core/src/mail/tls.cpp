#include "mail/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <utility>

namespace bjw {
namespace {

// The oldest error of OpenSSL's queue for this thread, or the fallback.
std::string ssl_error_text(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  const char* reason = ERR_reason_error_string(code);
  return reason ? reason : std::string(fallback);
}

bool is_ip_literal(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// OpenSSL's socket BIO writes with write(), which raises SIGPIPE once the peer
// has gone. This is that BIO with its writes made by send(MSG_NOSIGNAL); the
// rest (reads, fd controls) is OpenSSL's own.
int send_no_sigpipe(BIO* bio, const char* data, int size) {
  errno = 0;
  const int n = static_cast<int>(::send(BIO_get_fd(bio, nullptr), data, static_cast<std::size_t>(size), MSG_NOSIGNAL));
  BIO_clear_retry_flags(bio);
  if (n <= 0 && BIO_sock_should_retry(n)) BIO_set_retry_write(bio);
  return n;
}

const BIO_METHOD* socket_method_no_sigpipe() {
  static BIO_METHOD* const method = [] {
    const BIO_METHOD* socket = BIO_s_socket();
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "socket, no SIGPIPE");
    if (m == nullptr || BIO_meth_set_write(m, send_no_sigpipe) != 1 ||
        BIO_meth_set_read(m, BIO_meth_get_read(socket)) != 1 || BIO_meth_set_puts(m, BIO_meth_get_puts(socket)) != 1 ||
        BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(socket)) != 1 || BIO_meth_set_create(m, BIO_meth_get_create(socket)) != 1 ||
        BIO_meth_set_destroy(m, BIO_meth_get_destroy(socket)) != 1) {
      BIO_meth_free(m);
      return static_cast<BIO_METHOD*>(nullptr);
    }
    return m;
  }();
  return method;
}

}  // namespace

bool ssl_set_socket(SSL* ssl, int fd) {
  const BIO_METHOD* method = socket_method_no_sigpipe();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) return false;
  BIO_set_fd(bio, fd, BIO_NOCLOSE);
  SSL_set_bio(ssl, bio, bio);  // one reference for both directions
  return true;
}

struct TlsStream::Impl {
  TcpStream tcp;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;

  explicit Impl(TcpStream t) : tcp(std::move(t)) {}
  ~Impl() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
  }

  // Waits as OpenSSL asks after a call returned `rc`; ok means "call again".
  IoResult<void> wait_for(int rc, Deadline deadline, std::string_view what) {
    const int err = SSL_get_error(ssl, rc);
    if (err == SSL_ERROR_WANT_READ) return tcp.wait(POLLIN, deadline);
    if (err == SSL_ERROR_WANT_WRITE) return tcp.wait(POLLOUT, deadline);
    if (err == SSL_ERROR_ZERO_RETURN) return io_fail(IoError::Kind::closed, "connection closed");
    if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      return io_fail(IoError::Kind::failed, errno != 0 ? std::strerror(errno) : std::string(what));
    }
    return io_fail(IoError::Kind::failed, ssl_error_text(what));
  }
};

TlsStream::TlsStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsStream::~TlsStream() = default;

IoResult<std::unique_ptr<TlsStream>> TlsStream::handshake(TcpStream tcp, const std::string& host, Deadline deadline) {
  auto impl = std::make_unique<Impl>(std::move(tcp));
  ERR_clear_error();
  impl->ctx = SSL_CTX_new(TLS_client_method());
  if (!impl->ctx) return io_fail(IoError::Kind::failed, ssl_error_text("TLS set-up failed"));
  SSL_CTX_set_min_proto_version(impl->ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(impl->ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_options(impl->ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (SSL_CTX_set_default_verify_paths(impl->ctx) != 1) {
    return io_fail(IoError::Kind::failed, ssl_error_text("cannot load the trusted root certificates"));
  }
  impl->ssl = SSL_new(impl->ctx);
  if (!impl->ssl || !ssl_set_socket(impl->ssl, impl->tcp.fd())) {
    return io_fail(IoError::Kind::failed, ssl_error_text("TLS set-up failed"));
  }
  X509_VERIFY_PARAM* param = SSL_get0_param(impl->ssl);
  // Names only from subjectAltName: a certificate without one does not match by its CN.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  const bool set = is_ip_literal(host)
                       ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                       : SSL_set_tlsext_host_name(impl->ssl, host.c_str()) == 1 && SSL_set1_host(impl->ssl, host.c_str()) == 1;
  if (!set) return io_fail(IoError::Kind::failed, ssl_error_text("invalid server name"));

  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int rc = SSL_connect(impl->ssl);
    if (rc == 1) break;
    const long verify = SSL_get_verify_result(impl->ssl);
    auto waited = impl->wait_for(rc, deadline, "handshake failed");
    if (waited) continue;
    IoError error = waited.error();
    if (error.kind == IoError::Kind::closed) error = {IoError::Kind::failed, "connection closed during the handshake"};
    if (error.kind == IoError::Kind::failed && verify != X509_V_OK) {
      error.detail += fmt::format(": {}", X509_verify_cert_error_string(verify));
    }
    return std::unexpected(error);
  }
  return std::unique_ptr<TlsStream>(new TlsStream(std::move(impl)));
}

IoResult<std::size_t> TlsStream::read_some(std::span<char> buf, Deadline deadline) {
  for (;;) {
    ERR_clear_error();
    errno = 0;
    std::size_t n = 0;
    const int rc = SSL_read_ex(impl_->ssl, buf.data(), buf.size(), &n);
    if (rc == 1) return n;
    auto waited = impl_->wait_for(rc, deadline, "read failed");
    if (waited) continue;
    if (waited.error().kind == IoError::Kind::closed) return 0;
    return std::unexpected(waited.error());
  }
}

IoResult<void> TlsStream::write_all(std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    ERR_clear_error();
    errno = 0;
    std::size_t n = 0;
    const int rc = SSL_write_ex(impl_->ssl, bytes.data(), bytes.size(), &n);
    if (rc == 1) {
      bytes.remove_prefix(n);
      continue;
    }
    if (auto waited = impl_->wait_for(rc, deadline, "write failed"); !waited) return waited;
  }
  return {};
}

Result<std::unique_ptr<TlsStream>> connect_tls(const MailServerConfig& config, std::string_view protocol,
                                               const MailLimits& limits, std::stop_token stop) {
  auto tcp = connect_tcp(config, limits, stop);
  if (!tcp) return std::unexpected(tcp.error());
  auto tls = TlsStream::handshake(std::move(*tcp), config.host, deadline_in(limits.tls_handshake));
  if (tls) return std::move(*tls);
  return std::unexpected(stage_error(tls.error(), Error(ErrorCode::tls_timeout, {std::string(protocol)}),
                                     Error(ErrorCode::tls_failed, {std::string(protocol)})));
}

}  // namespace bjw
