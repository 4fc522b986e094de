// The native shell against real WebKitGTK under Xvfb, in this process: its own
// small page with a test dispatcher in front of the real one (the bridge, frames
// and navigation, hiding and showing the window, script dialogs, the tray menu),
// and what set-up wires.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "llm/server/lemonade_discovery.h"
#include "platform/paths.h"
#include "shell_test_support.h"
#include "test_files.h"

namespace bjw::app {
namespace {

// What a window manager does with a minimise request (ICCCM WM_CHANGE_STATE to
// Iconic): it unmaps the window, which GDK then reports as iconified.
// Counts the requests for the window.
class MinimiseStandIn {
 public:
  // The request goes to the root window but names the window itself, so GDK
  // hands it to the filters of all windows, not to the root's.
  explicit MinimiseStandIn(GtkWidget* window) : window_(window) {
    GdkWindow* root = gdk_get_default_root_window();
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
    gdk_window_add_filter(nullptr, filter, this);
  }
  ~MinimiseStandIn() { gdk_window_remove_filter(nullptr, filter, this); }
  int requests() const { return requests_; }

 private:
  static GdkFilterReturn filter(GdkXEvent* raw, GdkEvent*, gpointer data) {
    auto* self = static_cast<MinimiseStandIn*>(data);
    auto* event = static_cast<XEvent*>(raw);
    if (event->type != ClientMessage) return GDK_FILTER_CONTINUE;
    GdkWindow* own = gtk_widget_get_window(self->window_);
    if (own == nullptr || event->xclient.window != gdk_x11_window_get_xid(own) ||
        event->xclient.message_type != gdk_x11_get_xatom_by_name("WM_CHANGE_STATE") ||
        event->xclient.data.l[0] != IconicState)
      return GDK_FILTER_CONTINUE;
    ++self->requests_;
    XUnmapWindow(event->xclient.display, event->xclient.window);
    return GDK_FILTER_REMOVE;
  }
  GtkWidget* window_;
  int requests_ = 0;
};

TEST_F(ShellWebView, VersionAndUnknownCommand) {
  EXPECT_EQ(invoke("'get_app_version'"), "ok:\"1.10.13\"");
  EXPECT_EQ(invoke("'no_such_command'"), "err:Command no_such_command not found");
  EXPECT_EQ(invoke("'Get_app_version'"), "err:Command Get_app_version not found");
}

TEST_F(ShellWebView, PayloadsArriveUnchanged) {
  const std::string nasty = "</script><script>alert(1)</script>\"));' ${x} \xE2\x80\xA8 end";
  const std::string js_text = nlohmann::json(nasty).dump();
  // Page to back end (answered from another thread) and back.
  EXPECT_EQ(invoke("'echo'", "{text: " + js_text + "}"), "ok:" + nlohmann::json({{"text", nasty}}).dump());
  // An ArrayBuffer argument is the bytes payload.
  EXPECT_EQ(invoke("'bytes_length'", "new Uint8Array([0, 1, 2, 255, 0]).buffer"), "ok:5");
  EXPECT_EQ(invoke("'bytes_length'", "new Uint8Array(300000).fill(7).buffer"), "ok:300000");
  EXPECT_EQ(invoke("'bytes_length'", "new Uint8Array(0).buffer"), "ok:0");
  // Back end to page: an event's name and payload are data, never script text.
  shell_->emit("test-event", nlohmann::json({{"text", nasty}}).dump());
  ASSERT_TRUE(spin_until([&] { return run_js("return String(window.__events.length);") == "1"; }, 30s));
  EXPECT_EQ(run_js("return window.__events[0].text;"), nasty);
  EXPECT_EQ(run_js("return String(document.scripts.length);"), "1");  // nothing was spliced into the page
}

TEST_F(ShellWebView, FramesReachNoBridgeAndNavigateNowhere) {
  LoopbackTrap trap;
  const std::string frame_script = R"(
    (async () => {
      const r = { bridge: typeof window.__BJW_BRIDGE__ };
      const channel = window.webkit.messageHandlers.bjw;
      try { r.hello = await channel.postMessage({ k: "hello" }); } catch (e) { r.hello = "threw"; }
      try { r.invoke = await channel.postMessage({ k: "invoke", t: "guess", n: "get_app_version", a: {} }); }
      catch (e) { r.invoke = "threw"; }
      parent.__frame = r;
    })();)";
  run_js("const f = document.createElement('iframe'); f.srcdoc = '<script>' + " + nlohmann::json(frame_script).dump() +
         " + '<\\/script>'; document.body.appendChild(f); return 'ok';");
  ASSERT_TRUE(spin_until([&] { return run_js("return window.__frame ? 'yes' : 'no';") == "yes"; }, 30s));
  EXPECT_EQ(run_js("return window.__frame.bridge;"), "undefined");
  EXPECT_TRUE(run_js("return window.__frame.hello;").starts_with("0")) << run_js("return window.__frame.hello;");
  EXPECT_TRUE(run_js("return window.__frame.invoke;").starts_with("0"));
  EXPECT_TRUE(calls_.empty());  // nothing reached the dispatch

  // A frame's address, a frame's own navigation, a new window and the main
  // frame: none reaches the loopback server.
  run_js("const g = document.createElement('iframe'); g.src = '" + trap.url() +
         "'; document.body.appendChild(g); "
         "const h = document.createElement('iframe'); h.srcdoc = '<script>location.href = \"" + trap.url() +
         "y\";<\\/script>'; document.body.appendChild(h); "
         "window.open('" + trap.url() + "z'); return 'ok';");
  run_js("setTimeout(() => { location.href = '" + trap.url() + "main'; }, 0); return 'ok';");
  spin_for(3000ms);
  EXPECT_EQ(trap.connections(), 0);
  EXPECT_STREQ(webkit_web_view_get_uri(view()), kStartUri);
  EXPECT_EQ(invoke("'get_app_version'"), "ok:\"1.10.13\"");  // the page and its bridge still work
}

// The mail's HTML is shown in a srcdoc frame; any other load of a sub-frame
// (the own page, data:, blob:, a srcdoc frame sent elsewhere) is refused.
TEST_F(ShellWebView, SubFramesLoadOnlySrcdoc) {
  ASSERT_EQ(run_js(R"(
    window.__loaded = [];
    window.addEventListener("message", (e) => window.__loaded.push(String(e.data)));
    const report = (name) => "<script>parent.postMessage('" + name + "', '*')<\/script>";
    const add = (set) => { const f = document.createElement("iframe"); set(f); document.body.appendChild(f); return f; };
    add((f) => { f.srcdoc = report("srcdoc"); });
    add((f) => { f.src = "data:text/html," + encodeURIComponent(report("data")); });
    add((f) => { f.src = URL.createObjectURL(new Blob([report("blob")], { type: "text/html" })); });
    window.__own = add((f) => { f.src = "bjw://app/index.html"; });
    window.__moved = add((f) => { f.srcdoc = "<script>location.href = 'bjw://app/index.html'<\/script>"; });
    return "ok";)"),
            "ok");
  // The srcdoc frame reports once it has loaded (a busy machine may take a
  // while); the refused loads then get a while to show themselves too.
  EXPECT_TRUE(spin_until([&] { return run_js("return window.__loaded.join(',');").find("srcdoc") != std::string::npos; }))
      << "the srcdoc frame did not load";
  spin_for(3000ms);
  EXPECT_EQ(run_js("return window.__loaded.join(',');"), "srcdoc");
  for (const char* frame : {"__own", "__moved"})
    EXPECT_EQ(run_js(std::string("try { return window.") + frame +
                     ".contentDocument?.getElementById('ready') ? 'loaded' : 'refused'; } catch (e) { return 'refused'; }"),
              "refused")
        << frame;
  EXPECT_STREQ(webkit_web_view_get_uri(view()), kStartUri);
}

// With a tray on the desktop the window hides into it, and a second start shows it again.
TEST_F(ShellWebView, CloseHidesTheWindow) {
  TrayHostStandIn tray;
  ASSERT_TRUE(tray.owns_name());
  ASSERT_TRUE(spin_until(tray_host_present)) << "the tray host's arrival was not seen";
  GtkWidget* window = GTK_WIDGET(shell_->window_widget());
  ASSERT_TRUE(gtk_widget_get_visible(window));
  gtk_window_close(GTK_WINDOW(window));
  EXPECT_TRUE(spin_until([&] { return !gtk_widget_get_visible(window); })) << "not hidden";
  EXPECT_EQ(invoke("'get_app_version'"), "ok:\"1.10.13\"");  // the page lives on behind the hidden window
  shell_->second_start();
  EXPECT_TRUE(spin_until([&] { return gtk_widget_get_visible(window); })) << "not shown";
  EXPECT_EQ(seen_marks_, 1);  // shown as by the tray: the findings are seen
  ASSERT_TRUE(shell_->hide_main_window());
  EXPECT_FALSE(gtk_widget_get_visible(window));
  shell_->show_main_window();
  EXPECT_TRUE(spin_until([&] { return gtk_widget_get_visible(window); })) << "not shown";
  ASSERT_TRUE(shell_->hide_main_window());
  EXPECT_FALSE(gtk_widget_get_visible(window));
}

// A desktop without a tray host: closing and hiding (Esc, Esc) minimise the
// window instead, so it stays in the window list, and a second start brings it back.
TEST_F(ShellWebView, WithoutATrayTheWindowIsMinimisedAndASecondStartShowsIt) {
  ASSERT_TRUE(spin_until([] { return !tray_host_present(); })) << "a tray host is still seen";
  GtkWidget* window = GTK_WIDGET(shell_->window_widget());
  MinimiseStandIn wm(window);
  auto iconified = [&] {
    GdkWindow* w = gtk_widget_get_window(window);
    return w != nullptr && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  };
  const std::function<void()> hides[] = {[&] { gtk_window_close(GTK_WINDOW(window)); },
                                         [&] { ASSERT_TRUE(shell_->hide_main_window()); }};
  int round = 0;
  for (const auto& hide : hides) {
    SCOPED_TRACE(round == 0 ? "close" : "hide_main_window");
    hide();
    ASSERT_TRUE(spin_until(iconified)) << "not minimised";
    EXPECT_EQ(wm.requests(), ++round);
    EXPECT_TRUE(gtk_widget_get_visible(window)) << "withdrawn from the window list";
    shell_->second_start();
    ASSERT_TRUE(spin_until([&] { return !iconified() && gtk_widget_get_mapped(window); })) << "not shown again";
  }
  EXPECT_EQ(invoke("'get_app_version'"), "ok:\"1.10.13\"");
}

// The page's script dialogs as GTK dialogs: the program's name as title, the
// page's text, buttons in the page's language, the user's answer back to the page.
TEST_F(ShellWebView, ScriptDialogsAreGtkDialogsInThePageLanguage) {
  struct Row {
    const char* call;  // JavaScript run by the page
    Lang lang;
    std::vector<std::string> buttons;  // left to right
    int response;
    const char* prompt_text;  // typed into the field of a prompt, or null
    const char* result;       // what the page got, as JSON
  };
  const Row rows[] = {
      {"alert('Hinweis')", kGerman, {"OK"}, GTK_RESPONSE_OK, nullptr, "null"},
      {"confirm('Link öffnen?')", kGerman, {"Abbrechen", "OK"}, GTK_RESPONSE_OK, nullptr, "true"},
      {"confirm('Supprimer ?')", kFrench, {"Annuler", "OK"}, GTK_RESPONSE_CANCEL, nullptr, "false"},
      {"confirm('¿Borrar?')", kSpanish, {"Cancelar", "Aceptar"}, GTK_RESPONSE_DELETE_EVENT, nullptr, "false"},
      {"prompt('Name?', 'x')", kEnglish, {"Cancel", "OK"}, GTK_RESPONSE_OK, "Anna", "\"Anna\""},
      {"prompt('Nome?', 'x')", kItalian, {"Annulla", "OK"}, GTK_RESPONSE_CANCEL, nullptr, "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    shell_->relabel_tray_menu(row.lang);
    // Later than the answer to this script: the dialog holds the page until it is answered.
    run_js(std::string("window.__answer = undefined; setTimeout(() => { window.__answer = JSON.stringify(") + row.call +
           " ?? null); }, 0); return 'ok';");
    GtkWidget* box = nullptr;
    ASSERT_TRUE(spin_until([&] { return (box = shown_message_dialog()) != nullptr; }, 30s)) << "no dialog";
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "BrenviaJunkwarden");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(box)), GTK_WINDOW(shell_->window_widget()));
    gchar* text = nullptr;
    g_object_get(box, "text", &text, nullptr);
    const std::string call = row.call;
    EXPECT_NE(call.find(text), std::string::npos) << text;
    g_free(text);
    std::vector<std::string> labels;
    for (const int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK})  // in the order they stand
      if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), response))
        labels.push_back(gtk_button_get_label(GTK_BUTTON(button)));
    EXPECT_EQ(labels, row.buttons);
    if (row.prompt_text != nullptr) {
      GtkWidget* entry = GTK_WIDGET(g_object_get_data(G_OBJECT(box), "bjw-entry"));
      ASSERT_NE(entry, nullptr);
      EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "x");
      gtk_entry_set_text(GTK_ENTRY(entry), row.prompt_text);
    }
    if (row.response == GTK_RESPONSE_DELETE_EVENT) gtk_widget_destroy(box);  // closed by the window manager
    else gtk_dialog_response(GTK_DIALOG(box), row.response);
    ASSERT_TRUE(spin_until([&] { return run_js("return String(window.__answer);") != "undefined"; }, 30s));
    EXPECT_EQ(run_js("return window.__answer;"), row.result);
  }
}

TEST_F(ShellWebView, TrayMenuTextsCountsAndItems) {
  ASSERT_TRUE(shell_->build_tray(kGerman));
  auto label = [&](const char* id) {
    return std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(shell_->tray_item(id))));
  };
  EXPECT_EQ(label("open"), "Öffnen");
  EXPECT_EQ(label("risk-green"), "Sauber: 0");
  shell_->relabel_tray_menu(kFrench);  // on the main thread: done when it returns
  EXPECT_EQ(label("open"), "Ouvrir");
  EXPECT_EQ(label("quit"), "Quitter");
  shell_->set_counts(BandCounts{3, 0, 1, 2});  // from any thread: applied on the loop
  ASSERT_TRUE(spin_until([&] { return label("risk-green") == "Propre : 3"; }));
  EXPECT_EQ(label("risk-red"), "Dangereux : 2");
  // The 26 images are files the indicator shows by name.
  for (int i = 0; i < kTrayImageCount; ++i)
    EXPECT_TRUE(std::filesystem::exists(g_dir->path() / "icons" / fmt::format("bjw-tray-{:02}.png", i))) << i;

  gtk_widget_hide(GTK_WIDGET(shell_->window_widget()));
  gtk_menu_item_activate(GTK_MENU_ITEM(shell_->tray_item("risk-red")));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell_->window_widget())));
  EXPECT_EQ(seen_marks_, 1);
  gtk_menu_item_activate(GTK_MENU_ITEM(shell_->tray_item("settings")));
  ASSERT_TRUE(spin_until([&] { return run_js("return String(window.__events.length);") == "2"; }, 30s));
  EXPECT_EQ(run_js("return JSON.stringify(window.__events);"), R"([{"view":"mails","riskBand":"Red"},"settings"])");
}

// Accounts whose last check failed: a line at the top of the menu names them
// (in the language), it opens the window, and it goes with the next good read.
TEST_F(ShellWebView, TrayMenuNamesFailedChecks) {
  ASSERT_TRUE(shell_->build_tray(kGerman));
  auto* line = GTK_WIDGET(shell_->tray_item("failed-checks"));
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(line));
  shell_->set_scan_failures({{Uuid::new_v4(), "Privat", error_dto(Error("IMAP-Login fehlgeschlagen")), 1}});
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_visible(line) != FALSE; }));
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(line)), "Letzte Prüfung fehlgeschlagen: Privat");
  shell_->relabel_tray_menu(kEnglish);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(line)), "Last check failed: Privat");
  gtk_widget_hide(GTK_WIDGET(shell_->window_widget()));
  gtk_menu_item_activate(GTK_MENU_ITEM(line));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell_->window_widget())));
  shell_->set_scan_failures({});
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_visible(line) == FALSE; }));
}

// JavaScriptCore (no RTTI) releases its shared_ptrs through libstdc++'s out-of-line
// helpers. In a sanitized tree those calls must reach its own copies: this process's
// instrumented ones report its objects as "invalid vptr" and end the process.
TEST(JavaScriptCore, AContextEndsWithoutASanitizerReport) {
  auto ours = std::make_shared<std::string>("Eingang");  // this process's copies of the helpers
  for (int round = 0; round < 3; ++round) {
    JSCContext* context = jsc_context_new();
    JSCValue* value = jsc_context_evaluate(context, "let a = []; for (let i = 0; i < 1000; ++i) a.push({i}); a.length", -1);
    EXPECT_EQ(jsc_value_to_int32(value), 1000);
    g_object_unref(value);
    g_object_unref(context);
  }
  ours.reset();
}

// The program's back end on the harness's parts.
BackEnd back_end_of(test::CommandHarness& h, const HardwareProbe& probe) {
  return build_back_end({.state = *h.scan.state,
                         .storage = h.scan.storage,
                         .events = h.scan.events,
                         .tray = h.scan.tray,
                         .shell = h.shell,
                         .clock = h.scan.clock,
                         .mail = h.scan.mail,
                         .folders = h.folders,
                         .pool = h.pool,
                         .probe = probe,
                         .update = make_update_service(platform::UpdaterConfig{})});
}

// What set-up gives the commands and the scans (needs no display): the backup
// commands answer, the commands and engines ask the same hardware probe, and
// account scans end with the update check.
TEST(SetUpWiring, BackupAnswersAndEnginesShareTheProbe) {
  test::CommandHarness h;
  const std::string missing = (h.scan.tmp.path() / "fehlt.bjwbak").string();
  EXPECT_EQ(h.call("export_settings_encrypted", {{"path", missing}, {"passphrase", "Sommer-Regen"}}).text,
            Error(ErrorCode::not_available).message);
  EXPECT_EQ(h.call("find_previous_backup").text, Error(ErrorCode::not_available).message);

  MainGpuCell cell;
  HardwareProbe probe(h.pool, {[] { return std::uint64_t{12345}; }, [] { return std::optional<GpuInfoDto>{}; }}, cell);
  BackEnd built = back_end_of(h, probe);
  auto call = [&](std::string name, nlohmann::json args = nlohmann::json::object()) {
    test::PendingCall pending(std::move(name), std::move(args));
    EXPECT_TRUE(dispatch_command(*built.commands, pending.call));
    return pending.wait();
  };
  EXPECT_EQ(call("export_settings_encrypted", {{"path", missing}, {"passphrase", "abc"}}).code,
            "backup_passphrase_too_short");
  EXPECT_EQ(call("find_previous_backup").text, "null");
  EXPECT_EQ(&built.commands->app, built.app.get());
  ASSERT_TRUE(built.app->engines);
  EXPECT_EQ(built.app->engines->detect_hardware().total_ram_mb, 12345u);
  EXPECT_EQ(built.commands->detect_hardware().total_ram_mb, 12345u);
  // The backup import restarts the update scheduler; account scans end with the update check.
  ASSERT_TRUE(built.commands->backup);
  EXPECT_TRUE(built.commands->backup->restart_update_scheduler);
  EXPECT_TRUE(built.app->after_scan);
}

// The set-up's discovery looks in the install folders: with no server
// answering, it starts the one installed in the first of them (under this
// process's own XDG_DATA_HOME), here a stand-in that notes its arguments and ends.
TEST(SetUpWiring, StartsTheServerInstalledInTheInstallFolders) {
  for (const char* address : {"http://127.0.0.1:13305", "http://127.0.0.1:8000"})
    if (probe_lemonade_port(address))
      GTEST_SKIP() << "a default port of the model server is in use on this machine (" << address << ")";
  const std::vector<std::filesystem::path> folders = platform::lemonade_server_folders();
  ASSERT_FALSE(folders.empty());
  const char* data_home = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data_home, nullptr);
  ASSERT_TRUE(folders.front().string().starts_with(data_home)) << folders.front();
  std::filesystem::create_directories(folders.front());
  const std::filesystem::path exe = folders.front() / std::string(kLemonadeServerExe);
  const std::filesystem::path noted = folders.front() / "started";
  test::write_file(exe, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + noted.string() + ".part\" && mv \"" + noted.string() +
                            ".part\" \"" + noted.string() + "\"\n");
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  struct Remove {
    std::filesystem::path folder;
    ~Remove() { std::filesystem::remove_all(folder); }
  } remove{folders.front()};

  test::CommandHarness h;
  MainGpuCell cell;
  HardwareProbe probe(h.pool, {[] { return std::uint64_t{1}; }, [] { return std::optional<GpuInfoDto>{}; }}, cell);
  BackEnd built = back_end_of(h, probe);
  ASSERT_TRUE(built.app->engines);
  EXPECT_EQ(find_lemonade_server_exe(built.commands->discovery), exe);

  // After the start the discovery waits for the server; the test ends that wait.
  std::stop_source stop;
  std::thread running([&] {
    try {
      (void)built.app->engines->ensure_lemonade_running(std::nullopt, StopToken::make(real_clock(), stop.get_token()));
    } catch (const Abandoned&) {
    }
  });
  const bool started = spin_until([&] { return std::filesystem::exists(noted); }, 30s);
  stop.request_stop();
  running.join();
  ASSERT_TRUE(started) << "the installed stand-in was not started";
  EXPECT_EQ(test::read_file(noted), "--silent\n");
}

}  // namespace
}  // namespace bjw::app
