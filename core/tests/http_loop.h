#pragma once
// The loop of a cpp-httplib server inside a test binary, in a thread of its
// own. Debian's build of the library sends with plain send(), so a client that
// hangs up during an answer would raise SIGPIPE and end the whole binary: the
// loop's thread blocks the signal, and the threads of its pool inherit that
// mask (a blocked SIGPIPE from a write is never delivered; the write fails with
// EPIPE). The rest of the binary keeps the default.
#include <gtest/gtest.h>
#include <httplib.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <string_view>
#include <thread>

namespace bjw::test {

// Runs `server`'s loop (bound already) and waits until it serves, since a
// stop() before that would be lost. A loop that ends or is not serving after
// `limit` is a test failure that names `what`; the thread comes back either
// way, for stop() and join().
inline std::thread start_http_loop(httplib::Server& server, std::string_view what,
                                   std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread loop([&server, ended] {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    server.listen_after_bind();
    ended->store(true);
  });
  // The library tells "serving" by a flag only, so this polls it.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!server.is_running() && !ended->load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server.is_running()) {
    ADD_FAILURE() << what << (ended->load() ? ": its loop ended before it served"
                                            : ": not serving after " + std::to_string(limit.count()) + " s");
  }
  return loop;
}

}  // namespace bjw::test
