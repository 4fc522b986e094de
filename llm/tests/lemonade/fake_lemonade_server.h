#pragma once
// A scripted model server on cpp-httplib inside the test binary: it answers
// the client's requests under /api/v1 from a script the test sets and logs
// every request (method, path, body, Authorization header). Listens on
// 127.0.0.1, on a free port or a given one; stops with the object. Routes
// outside /api/v1 (files, other services) can be added before it listens.
#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_loop.h"

namespace bjw::test {

struct LoggedRequest {
  std::string method;
  std::string path;  // below /api/v1/, with the query
  std::string body;
  std::string authorization;
};

class FakeLemonadeServer {
 public:
  // One answer: a status, a content type and body pieces sent one by one,
  // each flushed on its own (chunked when there is more than one).
  struct Answer {
    int status = 200;
    std::string content_type = "application/json";
    std::vector<std::string> pieces;
    std::chrono::milliseconds pause_between{0};
    bool cut_off = false;  // the connection is dropped after the last piece, before the body's end
  };
  using Script = std::function<Answer(const LoggedRequest&)>;

  using Routes = std::function<void(httplib::Server&)>;

  explicit FakeLemonadeServer(Script script, int port = 0, const Routes& more_routes = {})
      : script_(std::move(script)) {
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      LoggedRequest logged{req.method, req.path.substr(std::string("/api/v1/").size()), req.body,
                           req.get_header_value("Authorization")};
      if (!req.params.empty()) {
        std::string query;
        for (const auto& [k, v] : req.params) query += (query.empty() ? "?" : "&") + k + "=" + v;
        logged.path += query;
      }
      {
        std::lock_guard lock(mu_);
        log_.push_back(logged);
      }
      Answer answer = script_(logged);
      res.status = answer.status;
      if (answer.pieces.size() <= 1 && !answer.cut_off) {
        res.set_content(answer.pieces.empty() ? std::string() : answer.pieces[0], answer.content_type);
        return;
      }
      auto pieces = std::make_shared<std::vector<std::string>>(std::move(answer.pieces));
      auto next = std::make_shared<std::size_t>(0);  // the provider's argument counts bytes, not pieces
      res.set_chunked_content_provider(answer.content_type, [pieces, next, pause = answer.pause_between,
                                                             cut_off = answer.cut_off](std::size_t,
                                                                                       httplib::DataSink& sink) {
        if (*next < pieces->size()) {
          if (*next > 0) std::this_thread::sleep_for(pause);
          const std::string& piece = (*pieces)[(*next)++];
          if (!piece.empty()) sink.write(piece.data(), piece.size());
        } else {
          if (cut_off) return false;
          sink.done();
        }
        return true;
      });
    };
    server_.Get(R"(/api/v1/.*)", handle);
    server_.Post(R"(/api/v1/.*)", handle);
    if (more_routes) more_routes(server_);
    port_ = port == 0 ? server_.bind_to_any_port("127.0.0.1") : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ > 0) thread_ = start_http_loop(server_, "the fake model server");
  }
  ~FakeLemonadeServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  FakeLemonadeServer(const FakeLemonadeServer&) = delete;
  FakeLemonadeServer& operator=(const FakeLemonadeServer&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<LoggedRequest> log() const {
    std::lock_guard lock(mu_);
    return log_;
  }
  // "GET health", "POST load", ... in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : log()) out.push_back(r.method + " " + r.path);
    return out;
  }

 private:
  Script script_;
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<LoggedRequest> log_;  // guarded by mu_
};

inline FakeLemonadeServer::Answer json(std::string body, int status = 200) {
  return {status, "application/json", {std::move(body)}, {}};
}

}  // namespace bjw::test
