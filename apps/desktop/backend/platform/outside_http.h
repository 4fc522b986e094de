#pragma once
// The one libcurl set-up of every request to a service outside this machine
// (the update server, model downloads, the release listing): a GET of an
// HTTPS address, redirects followed only to HTTPS (at most `max_redirects`;
// an address or redirect of another scheme fails with
// CURLE_UNSUPPORTED_PROTOCOL), no signals, and `stop` ending the transfer
// (CURLE_ABORTED_BY_CALLBACK unless the caller sets its own progress
// function). The proxy rule, stated here once: the system's proxy settings
// (the environment's https_proxy, no_proxy ...) are used, except for loopback
// addresses, which are always reached directly. A CA file named by
// SSL_CERT_FILE is trusted. The local model server is no outside service: its
// client keeps plain HTTP to 127.0.0.1 without any proxy.
#include <curl/curl.h>

#include <string>

#include "runtime/stop.h"

namespace bjw::platform {

// A new easy handle so set up, or null; libcurl's global set-up runs once.
// `url` and `stop` must outlive the transfer.
CURL* new_outside_get(const std::string& url, long max_redirects, const StopToken& stop);

}  // namespace bjw::platform
