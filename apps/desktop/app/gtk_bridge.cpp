// The bridge between page and back end: the page's calls (commands, opening
// an address, its colour scheme and the desktop's, file dialogs) answered once each, and the
// events sent to the page.
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "commands/dispatch.h"
#include "context/app_context.h"
#include "gtk_shell.h"
#include "gtk_shell_private.h"

namespace bjw::app {
namespace {

constexpr Texts kFileSave{"Speichern", "Save", "Enregistrer", "Guardar", "Salva"};
constexpr Texts kFileOpen{"Öffnen", "Open", "Ouvrir", "Abrir", "Apri"};
// A question answered with its act after the page that asked it went away ("{}": the act).
constexpr Texts kQuestionDropped{
    "„{}“ wurde nicht ausgeführt: Die Seite wurde neu geladen, während die Frage offen war. Bitte noch einmal auslösen.",
    "“{}” was not carried out: the page was reloaded while the question was open. Please do it once more.",
    "« {} » n’a pas été effectué : la page a été rechargée pendant que la question était ouverte. Recommence, s’il te plaît.",
    "«{}» no se ha realizado: la página se recargó mientras la pregunta estaba abierta. Vuelve a hacerlo, por favor.",
    "«{}» non è stato eseguito: la pagina è stata ricaricata mentre la domanda era aperta. Ripetilo, per favore."};

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (v != nullptr && jsc_value_is_string(v)) {
    char* text = jsc_value_to_string(v);
    if (text != nullptr) out = text;
    g_free(text);
  }
  if (v != nullptr) g_object_unref(v);
  return out;
}

std::string json_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out = "{}";
  if (v != nullptr && !jsc_value_is_undefined(v)) {
    char* json = jsc_value_to_json(v, 0);
    if (json != nullptr) out = json;
    g_free(json);
  }
  if (v != nullptr) g_object_unref(v);
  return out;
}

std::string json_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

Result<void> open_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string text = error != nullptr ? error->message : "unbekannter Fehler";
  if (error != nullptr) g_error_free(error);
  return std::unexpected(Error(ErrorCode::open_address_failed).with_cause(text));
}

}  // namespace

// One pending answer to the page; answered once, on the main loop.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  std::atomic<bool> answered{false};

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  // "1" + JSON of the value, or "0" + the error text.
  static void send(const std::shared_ptr<PendingReply>& self, std::expected<std::string, std::string> answer) {
    if (self->answered.exchange(true)) return;
    std::string text = answer ? "1" + *answer : "0" + answer.error();
    on_main_loop([self, text = std::move(text)] {
      GBytes* bytes = g_bytes_new(text.data(), text.size());
      JSCValue* value = jsc_value_new_string_from_bytes(self->context, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(self->reply, value);
      g_object_unref(value);
    });
  }
};

gboolean GtkShell::Impl::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
  static_cast<Impl*>(data)->handle_message(value, reply);
  return TRUE;
}

void GtkShell::Impl::handle_message(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  auto reply = std::make_shared<PendingReply>(raw_reply, jsc_value_get_context(value));
  if (!jsc_value_is_object(value)) return PendingReply::send(reply, std::unexpected("Bridge: ungueltige Nachricht"));
  const std::string kind = string_property(value, "k").value_or("");
  if (kind == "hello") {
    // Only the first asker of a load gets the token: the top frame's script,
    // which runs before any other script of the page exists.
    if (token_given || token.empty()) return PendingReply::send(reply, std::unexpected("Bridge nicht verfuegbar"));
    token_given = true;
    return PendingReply::send(reply, json_string(token));
  }
  if (token.empty() || string_property(value, "t") != token)
    return PendingReply::send(reply, std::unexpected("Bridge nicht verfuegbar"));
  if (kind == "invoke") return invoke(value, reply);
  if (kind == "open_url") return open_url(string_property(value, "u").value_or(""), reply);
  if (kind == "scheme") {
    // GTK's own widgets (drop-down lists, dialogs) in the page's scheme.
    const gboolean dark = string_property(value, "s").value_or("").starts_with("dark");
    gboolean now = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &now, nullptr);
    if (now != dark) g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    return PendingReply::send(reply, std::string("null"));
  }
  if (kind == "desktop_scheme") return PendingReply::send(reply, json_string(desktop_dark ? "dark" : "light"));
  if (kind == "save_dialog" || kind == "open_dialog")
    return file_dialog(kind == "save_dialog", json_property(value, "o"), reply);
  if (kind == "question") return question(json_property(value, "o"), reply);
  PendingReply::send(reply, std::unexpected("Bridge: ungueltige Nachricht"));
}

void GtkShell::Impl::invoke(JSCValue* value, const std::shared_ptr<PendingReply>& reply) {
  BridgeCall call;
  call.name = string_property(value, "n").value_or("");
  JSCValue* args = jsc_value_object_get_property(value, "a");
  JSCValue* bytes_flag = jsc_value_object_get_property(value, "b");
  const bool bytes = bytes_flag != nullptr && jsc_value_is_boolean(bytes_flag) && jsc_value_to_boolean(bytes_flag);
  if (bytes_flag != nullptr) g_object_unref(bytes_flag);
  if (bytes) {
    // The view hands no ArrayBuffer across: the script sends its bytes in Base64.
    const std::string encoded = string_property(value, "a").value_or("");
    gsize size = 0;
    guchar* data = g_base64_decode(encoded.c_str(), &size);
    call.bytes = std::string(reinterpret_cast<const char*>(data), size);
    g_free(data);
    call.args_json.clear();
  } else if (args != nullptr && !jsc_value_is_undefined(args)) {
    char* json = jsc_value_to_json(args, 0);
    if (json != nullptr) call.args_json = json;
    g_free(json);
  }
  if (args != nullptr) g_object_unref(args);
  call.answer = [reply](std::expected<std::string, std::string> answer) { PendingReply::send(reply, std::move(answer)); };
  const std::string name = call.name;
  const bool handled = options.dispatch && options.dispatch(call);
  if (!handled) PendingReply::send(reply, std::unexpected(command_not_found_text(name)));
}

void GtkShell::Impl::open_url(const std::string& url, const std::shared_ptr<PendingReply>& reply) {
  // Refused or failed, the page gets the error's code to word it in its language.
  if (!context::url_scope_allows(url))
    return PendingReply::send(reply, std::unexpected(error_json(Error(ErrorCode::address_not_allowed, {url}))));
  const Result<void> opened = options.open_url ? options.open_url(url) : open_with_default_handler(url);
  if (!opened) return PendingReply::send(reply, std::unexpected(error_json(opened.error())));
  PendingReply::send(reply, std::string("null"));
}

struct GtkShell::Impl::DialogRun {
  std::shared_ptr<PendingReply> reply;
  GtkFileChooserNative* dialog = nullptr;
};

void GtkShell::Impl::on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
  std::string answer = "null";
  if (response == GTK_RESPONSE_ACCEPT) {
    char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (path != nullptr) answer = json_string(path);
    g_free(path);
  }
  PendingReply::send(run->reply, answer);
  g_object_unref(dialog);
}

void GtkShell::Impl::file_dialog(bool save, const std::string& options_json,
                                 const std::shared_ptr<PendingReply>& reply) {
  const nlohmann::json o = nlohmann::json::parse(options_json, nullptr, false);
  auto text_of = [&](const char* key) -> std::string {
    return o.is_object() && o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
  };
  const std::string title = text_of("title");
  // The buttons in the page's words; the rest of GTK's chooser follows the process locale.
  const Lang l = state_lang();
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(window), save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      std::string((save ? kFileSave : kFileOpen).in(l)).c_str(), std::string(kDialogCancel.in(l)).c_str());
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (const std::string start = text_of("defaultPath"); !start.empty()) {
    const std::filesystem::path p(start);
    if (save) {
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }
  if (o.is_object() && o.contains("filters") && o["filters"].is_array()) {
    for (const auto& f : o["filters"]) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      if (f.contains("name") && f["name"].is_string()) gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const auto& e : f["extensions"])
          if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
  }
  auto* run = new DialogRun{reply, dialog};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), run);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// A page's question while it is open: its answer, and the page load that asked it.
struct GtkShell::Impl::OpenQuestion {
  std::shared_ptr<PendingReply> reply;
  std::string token;   // the bridge token of the asking load
  std::string accept;  // the act, as its button names it
  Impl* impl = nullptr;
};

// The page's question whose buttons name the act: {message, accept}. Answers
// true for the act only; Cancel, Escape, Enter (Cancel is the default) and a
// box closed any other way answer false. The act chosen after the asking page
// went away (its process ended, the page was loaded anew) reaches no one: the
// user is told that it was not carried out, so that nothing confirmed is lost
// without a word.
void GtkShell::Impl::question(const std::string& options_json, const std::shared_ptr<PendingReply>& reply) {
  const nlohmann::json o = nlohmann::json::parse(options_json, nullptr, false);
  auto text_of = [&](const char* key) -> std::string {
    return o.is_object() && o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
  };
  GtkWidget* box = message_box(text_of("message").c_str(), true, text_of("accept"));
  // Whatever ends the box answers; the first answer counts.
  g_object_set_data_full(G_OBJECT(box), "bjw-question", new OpenQuestion{reply, token, text_of("accept"), this},
                         [](gpointer d) {
                           auto* open = static_cast<OpenQuestion*>(d);
                           PendingReply::send(open->reply, std::string("false"));
                           delete open;
                         });
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer) {
    auto* open = static_cast<OpenQuestion*>(g_object_get_data(G_OBJECT(dialog), "bjw-question"));
    const bool act = response == GTK_RESPONSE_OK;
    const bool page_gone = open->token != open->impl->token || !open->impl->page_loaded;
    PendingReply::send(open->reply, std::string(act ? "true" : "false"));
    Impl* impl = open->impl;
    const std::string accept = open->accept;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (act && page_gone) impl->tell_question_dropped(accept);
  }), nullptr);
  gtk_widget_show(box);
}

void GtkShell::Impl::tell_question_dropped(const std::string& accept) {
  if (window == nullptr) return;
  std::string text(kQuestionDropped.in(state_lang()));
  text.replace(text.find("{}"), 2, accept.empty() ? std::string(kDialogOk.in(state_lang())) : accept);
  GtkWidget* box = message_box(text.c_str(), false, "");
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(d)); }),
                   nullptr);
  gtk_widget_show(box);
}

void GtkShell::emit(std::string_view name, std::string payload_json) noexcept {
  try {
    if (!g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr)) return;
    on_main_loop([weak = impl_->weak_self, name = std::string(name), payload = std::move(payload_json)] {
      auto impl = weak.lock();
      if (!impl || impl->view == nullptr) return;
      GVariantDict args;
      g_variant_dict_init(&args, nullptr);
      g_variant_dict_insert(&args, "name", "s", name.c_str());
      g_variant_dict_insert(&args, "payload", "s", payload.c_str());
      webkit_web_view_call_async_javascript_function(
          impl->view, "const deliver = window.__BJW_DELIVER__; if (deliver) deliver(name, payload);", -1,
          g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  } catch (...) {  // out of memory: dropped, as a failed send is
  }
}

}  // namespace bjw::app
