#pragma once
// What every libcurl transfer to a service outside this machine (model
// downloads, the release listing) is set up with: a GET of `url` over HTTP or
// HTTPS, redirects followed (at most `max_redirects`, to HTTP or HTTPS only),
// the system's proxy settings except for loopback addresses, no signals, and
// `stop` ending the transfer (it fails with CURLE_ABORTED_BY_CALLBACK).
#include <curl/curl.h>

#include <string>

#include "runtime/stop.h"

namespace bjw {

// A new easy handle so set up, or null; libcurl's global set-up runs once.
// `url` and `stop` must outlive the transfer. With `https_only` the address
// and every redirect must be HTTPS (else CURLE_UNSUPPORTED_PROTOCOL). A CA
// file named by SSL_CERT_FILE is trusted, as the updater does.
CURL* new_outside_get(const std::string& url, long max_redirects, const StopToken& stop, bool https_only = false);

}  // namespace bjw
