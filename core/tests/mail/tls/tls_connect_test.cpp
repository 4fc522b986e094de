// Connection stages against a scripted TLS server on 127.0.0.1: what a real
// server will not do on demand (silence, early close, old TLS, bad
// certificates, odd answers).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <latch>
#include <thread>

#include "fake_tls_server.h"
#include "mail/imap_client.h"
#include "mail/imap_mailbox.h"
#include "mail/pop3_client.h"
#include "mail/tls.h"

namespace bjw {
namespace {

using test::FakeServer;
using test::Peer;
using test::ServerTls;
using namespace std::chrono_literals;

// The certificates are shared by the tests of the suite because nothing changes them after setup.
// A client accepts those signed by ca_ only while trusted_ exists, as that object points OpenSSL
// at the CA file.
class TlsConnect : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new test::Identity(test::make_ca("throwaway test CA"));
    // Each certificate differs from a good one in one respect, so a refusal has one possible
    // cause. good_ carries both the DNS name and the address because tests connect by either;
    // other_name_ has a trusted issuer but the wrong name; self_signed_ has the right names but no
    // trusted issuer.
    good_ = new test::Identity(test::make_server_cert("DNS:localhost,IP:127.0.0.1", ca_));
    other_name_ = new test::Identity(test::make_server_cert("DNS:mail.other.test", ca_));
    self_signed_ = new test::Identity(test::make_server_cert("DNS:localhost,IP:127.0.0.1", nullptr));
    cn_only_ = new test::Identity(test::make_cn_only_cert("localhost", *ca_));
    trusted_ = new test::TrustedCa(*ca_);
  }
  // This delete matters beyond memory: the destructor removes the CA file from the temporary
  // directory and unsets SSL_CERT_FILE.
  static void TearDownTestSuite() { delete trusted_; }

  static MailServerConfig config(std::uint16_t port, std::string host = "127.0.0.1") {
    // The password holds a quote and a backslash on purpose: IMAP has to escape both inside a
    // quoted string, while POP3 sends them as they are.
    return {std::move(host), port, "user@example.org", "pa\"ss\\word"};
  }
  // Every stage gets a limit no busy machine reaches, except the one stage a
  // case leaves silent on purpose: that one ends after 2 s.
  using Stage = std::chrono::milliseconds MailLimits::*;
  // The argument is a pointer to the member to shorten: limits(&MailLimits::imap_login) sets
  // imap_login to 2 s and leaves the other five at 30 s. The short limit must stay below the 10 s
  // after which the fake server stops waiting and closes, or the client would report a closed
  // connection instead of a timeout.
  static MailLimits limits(Stage silent_stage = nullptr) {
    MailLimits l;
    l.tcp_connect = l.tls_handshake = l.imap_login = l.imap_command = l.pop3_send = l.pop3_line = 30s;
    if (silent_stage != nullptr) l.*silent_stage = 2s;
    return l;
  }

  static inline test::Identity* ca_ = nullptr;
  static inline test::TrustedCa* trusted_ = nullptr;
  static inline test::Identity* good_ = nullptr;
  static inline test::Identity* other_name_ = nullptr;
  static inline test::Identity* self_signed_ = nullptr;
  static inline test::Identity* cn_only_ = nullptr;
};

// Reads and drops what the client sends and never answers, so the client's own limit has to end
// the wait.
void silent(Peer& peer) { peer.wait_for_close(); }

// A TCP socket bound to a free port of 127.0.0.1 (listening when `backlog` is set).
std::pair<int, std::uint16_t> loopback_socket(std::optional<int> backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 in the zeroed address lets the kernel choose a free port, which getsockname() then
  // writes back into `addr`. The caller owns the returned descriptor and closes it.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  if (backlog) {
    EXPECT_EQ(::listen(fd, *backlog), 0);
  }
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return {fd, ntohs(addr.sin_port)};
}

TEST_F(TlsConnect, RefusesBadCertificatesAndOldTls) {
  struct Row {
    std::string name;
    const test::Identity* identity;
    ServerTls mode;
    std::string host;
    std::string cause_part;
  };
  const Row rows[] = {
      {"certificate for another name", other_name_, ServerTls::modern, "127.0.0.1", "IP address mismatch"},
      {"another DNS name", other_name_, ServerTls::modern, "localhost", "hostname mismatch"},
      {"self-signed", self_signed_, ServerTls::modern, "127.0.0.1", "self-signed certificate"},
      {"name only in the CN, no subjectAltName", cn_only_, ServerTls::modern, "localhost", "hostname mismatch"},
      {"TLS 1.1 only", good_, ServerTls::tls11_only, "127.0.0.1", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string received;  // LOGIN must never reach a server that failed the check
    {
      FakeServer server(row.identity, row.mode, [&](Peer& p) {
        p.send("* OK ready\r\n");
        received = p.read_line();
      });
      auto r = imap_connect(config(server.port(), row.host), {}, limits());
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message.starts_with("TLS-Handshake mit dem IMAP-Server fehlgeschlagen: ")) << r.error().message;
      // An empty cause_part is found at position 0, so the TLS 1.1 row is held to the prefix
      // alone.
      EXPECT_NE(r.error().message.find(row.cause_part), std::string::npos) << r.error().message;
    }
    // This stands outside the block because the server's destructor has then joined the thread
    // that writes `received`. The string stays empty if the script never ran, and also if it ran
    // but the client hung up without sending.
    EXPECT_EQ(received, "");
  }
}

TEST_F(TlsConnect, StageTimeoutsAndFailures) {
  {
    SCOPED_TRACE("plain-text server");
    // The greeting arrives where the client expects a TLS record. Waiting afterwards keeps the
    // connection open, so the error comes from those bytes and not from an early close. The
    // identity may be null because run() reads it only in the TLS modes.
    FakeServer server(nullptr, ServerTls::none, [](Peer& p) {
      p.send("* OK IMAP4rev1 ready\r\n");
      p.wait_for_close();
    });
    auto r = imap_connect(config(server.port()), {}, limits());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("TLS-Handshake mit dem IMAP-Server fehlgeschlagen: ")) << r.error().message;
  }
  {
    SCOPED_TRACE("no answer to the client hello");
    FakeServer server(nullptr, ServerTls::none, silent);
    auto r = pop3_connect(config(server.port()), {}, limits(&MailLimits::tls_handshake));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Zeitueberschreitung beim TLS-Handshake mit dem POP3-Server");
  }
  {
    SCOPED_TRACE("refused port");
    // Binding and closing again yields a port number on which nobody listens, so the kernel
    // refuses the connection at once.
    const auto [fd, port] = loopback_socket(std::nullopt);
    ::close(fd);
    auto r = imap_connect(config(port), {}, limits());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Verbindung zu 127.0.0.1:" + std::to_string(port) + " fehlgeschlagen: Connection refused");
  }
  {
    SCOPED_TRACE("SYN dropped: a listener whose backlog is full");
    // On Linux a backlog of 0 still leaves room for one finished connection. `filler` takes that
    // place, so the client's SYN gets no answer and only its 2 s connect limit ends the attempt.
    const auto [fd, port] = loopback_socket(0);
    const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Both sockets must stay open until this call returns, or the queue would no longer be full.
    // They are closed before the ASSERT, which leaves the test on failure.
    auto r = pop3_connect(config(port), {}, limits(&MailLimits::tcp_connect));
    ::close(filler);
    ::close(fd);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "Zeitueberschreitung beim Verbinden zu 127.0.0.1:" + std::to_string(port) + " (VPN/Netzwerk pruefen)");
  }
  {
    SCOPED_TRACE("greeting but no answer to LOGIN");
    FakeServer server(good_, ServerTls::modern, [](Peer& p) {
      p.send("* OK ready\r\n");
      p.wait_for_close();
    });
    auto r = imap_connect(config(server.port(), "localhost"), {}, limits(&MailLimits::imap_login));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Zeitueberschreitung beim IMAP-Login");
  }
}

TEST_F(TlsConnect, ImapLoginOverTlsAndAnswers) {
  std::string login_line;
  {
    FakeServer server(good_, ServerTls::modern, [&](Peer& p) {
      p.send("* OK ready\r\n");
      login_line = p.read_line();
      p.send("a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
    });
    auto r = imap_connect(config(server.port()), {}, limits());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "IMAP-Login fehlgeschlagen: no response: [AUTHENTICATIONFAILED] Authentication failed.");
  }
  // On the wire each quote and backslash of the password gets a backslash in front: pa"ss\word is
  // sent as "pa\"ss\\word".
  EXPECT_EQ(login_line, "a1 LOGIN \"user@example.org\" \"pa\\\"ss\\\\word\"\r\n");

  struct Row {
    std::string name;
    std::function<void(Peer&)> after_login;
    std::string want;
    Stage silent_stage;  // only a silent server's row waits out a short limit
  };
  const Row rows[] = {
      {"silent after SELECT", silent, "INBOX konnte nicht ausgewaehlt werden: Zeitueberschreitung: keine Antwort vom IMAP-Server",
       &MailLimits::imap_command},
      {"closes during the listing",
       [](Peer& p) {
         // Each read_line() takes one client command, and the tags a2 and a3 must match the
         // client's numbering. The last answer announces a literal of 40 bytes but delivers only
         // the 7 of "Subject" before the script returns and the connection closes, so the client
         // is left in the middle of a message.
         p.read_line();
         p.send("* OK [UIDNEXT 9] x\r\na2 OK\r\n");
         p.read_line();
         p.send("* SEARCH 1 2\r\na3 OK\r\n");
         p.read_line();
         p.send("* 1 FETCH (UID 1 BODY[HEADER] {40}\r\nSubject");
       },
       "Lesen des Nachrichten-Streams fehlgeschlagen: connection lost", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeServer server(good_, ServerTls::modern, [&](Peer& p) {
      p.send("* OK ready\r\n");
      p.read_line();
      p.send("a1 OK logged in\r\n");
      row.after_login(p);
    });
    auto r = imap_fetch_new_headers(config(server.port()), std::nullopt, 50, {}, limits(row.silent_stage));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, row.want);
  }
}

TEST_F(TlsConnect, Pop3GreetingUserAndPass) {
  struct Row {
    std::string name;
    std::function<void(Peer&)> script;
    std::string want;  // empty: connected
  };
  // The returned script copies the three answers, since it runs on the server thread after this
  // call has ended. If a command differs from the expected line, the script returns and closes, so
  // the client reports a lost connection and the row fails.
  const auto login = [](std::string greeting, std::string user_answer, std::string pass_answer) {
    return [=](Peer& p) {
      p.send(greeting);
      if (p.read_line() != "USER user@example.org\r\n") return;
      p.send(user_answer);
      // POP3 has no quoting, so the password must arrive unchanged, unlike in the IMAP LOGIN.
      if (p.read_line() != "PASS pa\"ss\\word\r\n") return;
      p.send(pass_answer);
      p.wait_for_close();
    };
  };
  // Rows that should fail early leave the later answers empty, as the script never gets to send
  // them. The row with the echoed password expects "bad ***": server text goes into the message,
  // but the password in it must be masked.
  const Row rows[] = {
      {"exact +OK", login("+OK\r\n", "+OK\r\n", "+OK\r\n"), ""},
      {"lower-case greeting", login("+ok hi\r\n", "", ""),
       "Kein gültiger POP3-Gruß vom Server erhalten: POP3-Server meldet Fehler: +ok hi"},
      {"-ERR greeting", login("-ERR busy\r\n", "", ""),
       "Kein gültiger POP3-Gruß vom Server erhalten: POP3-Server meldet Fehler: -ERR busy"},
      {"closes after greeting", [](Peer& p) { p.send("+OK\r\n"); },
       "USER wurde vom Server abgelehnt: Verbindung wurde vom POP3-Server geschlossen"},
      {"password rejected and echoed", login("+OK\r\n", "+OK\r\n", "-ERR [AUTH] bad pa\"ss\\word\r\n"),
       "PASS wurde vom Server abgelehnt (Zugangsdaten falsch?): POP3-Server meldet Fehler: -ERR [AUTH] bad ***"},
      {"mailbox in use: no password hint", login("+OK\r\n", "+OK\r\n", "-ERR [IN-USE] Mailbox in use\r\n"),
       "Postfach wird gerade von einem anderen Programm benutzt: POP3-Server meldet Fehler: -ERR [IN-USE] Mailbox in use"},
      {"busy server at USER", login("+OK\r\n", "-ERR [SYS/TEMP] try later\r\n", ""),
       "POP3-Server ist voruebergehend ausgelastet: POP3-Server meldet Fehler: -ERR [SYS/TEMP] try later"},
      {"silent greeting", silent, "Kein gültiger POP3-Gruß vom Server erhalten: Zeitueberschreitung: keine Antwort vom POP3-Server"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeServer server(good_, ServerTls::modern, row.script);
    // The silent row is recognised by its expected text, and it alone gets the 2 s limit.
    const bool silent_row = row.want.find("Zeitueberschreitung") != std::string::npos;
    auto r = pop3_connect(config(server.port()), {}, limits(silent_row ? &MailLimits::pop3_line : nullptr));
    // Success counts as an empty message, which matches an empty `want`.
    EXPECT_EQ(r ? "" : r.error().message, row.want);
  }
}

TEST_F(TlsConnect, StopTokenEndsAWait) {
  std::latch handshake_done(1);
  FakeServer server(good_, ServerTls::modern, [&](Peer& p) {
    // The script starts only after SSL_accept has succeeded, so this count marks the end of the
    // server's handshake.
    handshake_done.count_down();
    p.wait_for_close();
  });
  std::stop_source stop;
  std::thread stopper([&] {
    handshake_done.wait();  // the server's accept returned: the client waits for the greeting, or is about to
    stop.request_stop();
  });
  auto r = pop3_connect(config(server.port()), stop.get_token(), MailLimits{});  // default limits: 30 s
  // Joined before the ASSERT: a failing ASSERT returns from the test, and destroying a thread that
  // is still joinable ends the process.
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "Kein gültiger POP3-Gruß vom Server erhalten: Lesen der POP3-Antwort fehlgeschlagen: Vorgang abgebrochen");
}

// A server that went away: the read fails on the reset, and a write after it
// fails with EPIPE instead of raising SIGPIPE, which would end this process
// (nothing here ignores the signal).
TEST_F(TlsConnect, WriteAfterThePeerWentFailsWithoutSigpipe) {
  // The script returns at once, and the reset goes out when run() closes the socket.
  FakeServer server(good_, ServerTls::modern, [](Peer& p) { p.reset(); });
  auto tls = connect_tls(config(server.port()), "IMAP", limits(), {});
  ASSERT_TRUE(tls) << tls.error().message;
  char buf[64];
  auto read = (*tls)->read_some(buf, deadline_in(10s));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().detail, "Connection reset by peer");
  // The order counts: the read has already collected the pending "Connection reset by peer" from
  // the socket, so this write meets a broken pipe. A write made first could report the reset
  // itself.
  auto written = (*tls)->write_all("a2 LOGOUT\r\n", deadline_in(10s));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().detail, "Broken pipe");
}

}  // namespace
}  // namespace bjw
