// The page from the bjw:// scheme and what the view may do: navigations,
// sub-frame documents, permissions, and the watch over the page's loads
// (each committed load gets a new bridge token).
#include <sodium.h>
#include <webkit2/webkit2.h>

#include <array>

#include "gtk_shell.h"
#include "gtk_shell_private.h"
#include "shell/shell_log.h"

namespace bjw::app {
namespace {


std::string new_token() {
  std::array<unsigned char, 24> raw{};
  randombytes_buf(raw.data(), raw.size());
  std::string hex(raw.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  hex.pop_back();
  return hex;
}

bool is_own_uri(std::string_view uri) { return uri.starts_with(std::string(kOrigin) + "/"); }

// Navigations a frame may make: the own page, an empty document, a srcdoc.
bool navigation_allowed(std::string_view uri) {
  return is_own_uri(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

}  // namespace

void GtkShell::Impl::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::expected<context::PageAsset, std::string> asset = std::unexpected(std::string("nicht gefunden"));
  if (is_own_uri(uri) && path != nullptr) asset = impl->options.find_asset(path);
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = asset->bytes.size();
  GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime).c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean GtkShell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A frame inside the page shows only srcdoc content, which comes without a
    // response: any other document for a sub-frame (the own page too) is refused.
    if (webkit_response_policy_decision_is_main_frame_main_resource(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
      return FALSE;
    shell_log()->debug("Dokument fuer einen Unterrahmen abgelehnt");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri != nullptr && navigation_allowed(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    shell_log()->debug("Navigation abgelehnt");
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean GtkShell::Impl::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void GtkShell::Impl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    impl->page_loaded = false;
    impl->page_load_failed = false;
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    impl->token = new_token();
    impl->token_given = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    const char* uri = webkit_web_view_get_uri(view);
    const std::string text = uri != nullptr ? uri : "";
    impl->page_loaded = is_own_uri(text) && !impl->page_load_failed;
    impl->load_watch->on_finished(text, is_own_uri(text));
  }
}

gboolean GtkShell::Impl::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  // Our own refusal of a navigation, or a load that a newer one replaced:
  // the page stays as it is.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return FALSE;
  auto* impl = static_cast<Impl*>(data);
  impl->page_load_failed = true;
  impl->load_watch->on_failed(uri != nullptr ? uri : "");
  return FALSE;
}

void GtkShell::Impl::load_start_page() {
  if (view != nullptr) webkit_web_view_load_uri(view, kStartUri);
}

// Our page is there and its process answers input (a page whose script hangs does not).
bool GtkShell::Impl::page_answers() const {
  return view != nullptr && page_loaded && webkit_web_view_get_is_web_process_responsive(view);
}

}  // namespace bjw::app
