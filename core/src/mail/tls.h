#pragma once
// The TLS client stream (OpenSSL) over a connected TCP stream: TLS 1.2 or
// newer, the server's chain checked against the system's trusted roots (the
// usual OpenSSL locations, so SSL_CERT_FILE and SSL_CERT_DIR apply), the host
// name checked against the certificate, SNI on for names (not for addresses).
// No client certificate, no ALPN, nothing the caller can loosen.
#include <openssl/types.h>

#include <memory>
#include <stop_token>
#include <string>

#include "mail/connection.h"

namespace bjw {

// SSL_set_fd for a connected socket whose writes never raise SIGPIPE: a write
// after the peer has gone fails with EPIPE instead of ending the process. The
// socket stays the caller's (not closed with the session). False when OpenSSL
// cannot make the BIO. The mail clients use it, and so does the tests'
// scripted TLS server.
bool ssl_set_socket(SSL* ssl, int fd);

class TlsStream final : public ByteStream {
 public:
  // Sets up the client and runs the handshake until `deadline`. The failure
  // detail is the TLS layer's description (with the certificate check's
  // reason when the check failed).
  static IoResult<std::unique_ptr<TlsStream>> handshake(TcpStream tcp, const std::string& host, Deadline deadline);
  ~TlsStream() override;

  // A peer that closes without a TLS close alert reads as a closed stream.
  IoResult<std::size_t> read_some(std::span<char> buf, Deadline deadline) override;
  IoResult<void> write_all(std::string_view bytes, Deadline deadline) override;

 private:
  struct Impl;
  explicit TlsStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The TLS stage of both protocols: `protocol` is "IMAP" or "POP3" and names the
// server in the texts "Zeitueberschreitung beim TLS-Handshake mit dem
// {protocol}-Server" (after `limits.tls_handshake`) and "TLS-Handshake mit dem
// {protocol}-Server fehlgeschlagen" (with the TLS error as cause).
Result<std::unique_ptr<TlsStream>> connect_tls(const MailServerConfig& config, std::string_view protocol,
                                               const MailLimits& limits, std::stop_token stop);

}  // namespace bjw
