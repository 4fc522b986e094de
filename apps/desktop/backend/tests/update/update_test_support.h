/*
 * Lets updater tests run real signature checks and real HTTPS without outside services. A signer
 * makes a new key pair and gives out the public key and signatures in the form the config and the
 * manifest expect. The server makes its own CA and certificate, then looks up a handler by path at
 * the time of each request, so a test can change answers while it runs. Trust goes through an
 * environment variable of the whole process, which the constructor sets and the destructor
 * removes; client calls therefore belong within the server's lifetime.
 */
#pragma once
// Test helpers of the updater: a minisign-format signer on a throwaway
// libsodium key pair, and a fake HTTPS update server on 127.0.0.1 whose CA
// the client trusts through SSL_CERT_FILE.
#include <httplib.h>
#include <sodium.h>
#include <stdlib.h>

#include <array>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "http_loop.h"
#include "mail/tls/fake_tls_server.h"
#include "temp_dir.h"

namespace bjw::test {

// The length from libsodium includes the closing NUL: 3 bytes give 5, and the string is cut to 4.
inline std::string to_base64(const void* data, std::size_t len) {
  std::string out(sodium_base64_encoded_len(len, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), len,
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}
inline std::string to_base64(std::string_view s) { return to_base64(s.data(), s.size()); }

class TestSigner {
 public:
  TestSigner() {
    // Returns 1 when the library is already set up, so several signers in one process are fine; a
    // negative value alone is a failure.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk_.data(), sk_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  // The encoded part is 2 + 8 + 32 = 42 bytes: algorithm mark, key id and public key.
  std::string public_key_file() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id_.data()), 8);
    raw.append(reinterpret_cast<const char*>(pk_.data()), 32);
    return "untrusted comment: minisign public key\n" + to_base64(raw) + "\n";
  }
  // The build setting's form.
  std::string public_key_setting() const { return to_base64(public_key_file()); }

  // Makes two signatures. The first covers the data, or its 64-byte hash when `prehashed`, and the
  // mark "ED" or "Ed" tells the reader which. The second covers the first signature followed by
  // the comment, so the comment cannot be changed or moved to another signature unnoticed.
  std::string sign_file(std::string_view data, const std::string& comment, bool prehashed = true) const {
    std::array<unsigned char, 64> sig{};
    if (prehashed) {
      unsigned char hash[64];
      crypto_generichash(hash, 64, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      crypto_sign_detached(sig.data(), nullptr, hash, 64, sk_.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           sk_.data());
    }
    std::string line = prehashed ? "ED" : "Ed";
    line.append(reinterpret_cast<const char*>(key_id_.data()), 8);
    line.append(reinterpret_cast<const char*>(sig.data()), 64);
    std::string global_in(reinterpret_cast<const char*>(sig.data()), 64);
    global_in += comment;
    std::array<unsigned char, 64> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_in.data()),
                         global_in.size(), sk_.data());
    return "untrusted comment: signature from test key\n" + to_base64(line) + "\ntrusted comment: " + comment +
           "\n" + to_base64(global.data(), 64) + "\n";
  }
  // The manifest's form.
  std::string sign(std::string_view data, const std::string& comment, bool prehashed = true) const {
    return to_base64(sign_file(data, comment, prehashed));
  }

 private:
  std::array<unsigned char, 32> pk_{};
  std::array<unsigned char, 64> sk_{};
  std::array<unsigned char, 8> key_id_{};
};

// Serves scripted answers per path over TLS; a path without a script is 404.
class FakeUpdateServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeUpdateServer()
      : ca_(make_ca("Update Test CA")),
        cert_(make_server_cert("DNS:localhost,IP:127.0.0.1", &ca_)),
        server_(cert_.cert.get(), cert_.key.get()) {
    ca_file_ = (dir_.path() / "ca.pem").string();
    std::ofstream(ca_file_) << to_pem(ca_.cert.get());
    setenv("SSL_CERT_FILE", ca_file_.c_str(), 1);
    server_.set_keep_alive_max_count(1);
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Handler h;
      {
        // The lock covers the lookup alone. The handler is copied and runs outside it, so one that
        // blocks does not hold up `on()` or other requests.
        std::lock_guard lock(mu_);
        auto it = routes_.find(req.path);
        if (it != routes_.end()) h = it->second;
      }
      if (h) {
        h(req, res);
      } else {
        res.status = 404;
        res.set_content("<html>not found</html>", "text/html");
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = start_http_loop(server_, "the fake update server");
  }
  // The thread is joined before any member goes, since handlers use `routes_` and `mu_`. A handler
  // that still waits delays this.
  ~FakeUpdateServer() {
    server_.stop();
    thread_.join();
    unsetenv("SSL_CERT_FILE");
  }

  void on(const std::string& path, Handler h) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(h);
  }
  void serve(const std::string& path, int status, std::string body, std::string type = "application/json") {
    // Captures copies, because the handler runs long after the arguments are gone.
    on(path, [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, type);
    });
  }
  // Uses the IP address, which the certificate lists beside localhost.
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  TempDir dir_{"bjw-update-ca"};
  // The order of these members matters: the CA signs `cert_`, and `server_` is built from `cert_`.
  Identity ca_;
  Identity cert_;
  std::string ca_file_;
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, Handler> routes_;
};

}  // namespace bjw::test
