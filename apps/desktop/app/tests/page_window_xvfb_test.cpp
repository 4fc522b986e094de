// The real page with a list of mails in the native window under Xvfb: the page
// comes back when its web process is killed, Ctrl+Q works while it is gone, and
// a click near the window's lower edge opens a row's details in view.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell_log.h"
#include "shell_test_support.h"

namespace bjw::app {
namespace {

constexpr const char* kAccount = "11111111-1111-4111-8111-111111111111";

// A list of `count` mails, newest first by scan time, each with two check reports; the
// sixth ("Mail 105") is the most dangerous.
nlohmann::json findings(int count) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    const std::string id = std::to_string(100 + i);
    list.push_back({{"account_id", kAccount}, {"account_label", "Privat"}, {"message_id", id},
                    {"subject", "Mail " + id}, {"from_address", "someone@example.org"},
                    {"scanned_at_unix", 1764580000 - i * 60}, {"received_at_unix", 1764570000 - i * 60},
                    {"result", {{"message_id", id}, {"findings", nlohmann::json::array()},
                                {"checks", nlohmann::json::array({{{"id", "reply_to_mismatch"}, {"label", "Antwortadresse"},
                                                                   {"ran", true}, {"detail", "passt"},
                                                                   {"findings", nlohmann::json::array()}},
                                                                  {{"id", "sender_domain"}, {"label", "Absenderdomain"},
                                                                   {"ran", true}, {"detail", "unauffällig"},
                                                                   {"findings", nlohmann::json::array()}}})}}},
                    {"risk_score", i == 5 ? 85 : 10}, {"risk_band", i == 5 ? "Red" : "Green"}, {"user_override", nullptr}, {"seen", true},
                    {"ai_correction", nullptr}, {"auto_learned", nullptr}});
  }
  return list;
}

// The web processes below this test program (the page's and any spare ones).
std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  for (const pid_t pid : descendants(::getpid()))
    if (program_name(pid) == "WebKitWebProcess") out.push_back(pid);
  return out;
}

// The real page against a back end of the test's own: one account, a list of mails.
class PageWindow : public ShellWebView {
 protected:
  // Its own quit (the window's Ctrl+Q, the tray's item) is recorded instead of ending the loop.
  void adjust_options(ShellOptions& options) override {
    options.quit = [this] { ++shell_quits_; };
  }
  void SetUp() override {
    ShellWebView::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    g_signal_connect(view(), "web-process-terminated", G_CALLBACK(+[](WebKitWebView*, gint, gpointer n) {
      ++*static_cast<int*>(n);
    }), &ended_);
  }

  std::expected<context::PageAsset, std::string> asset(std::string_view path) override {
    if (!serving_) {
      ++refused_;
      return std::unexpected(std::string("nicht gefunden"));
    }
    return context::find_page_asset(path);
  }
  std::string ready_script() override {
    return "return document.querySelectorAll('.finding-row').length === " + std::to_string(list_.size()) +
           " ? 'yes' : 'no';";
  }
  bool dispatch(BridgeCall& call) override {
    calls_.push_back(call.name);
    nlohmann::json value = nullptr;
    if (call.name == "get_startup_language") value = "de";
    else if (call.name == "get_findings") value = list_;
    else if (call.name == "list_accounts")
      value = nlohmann::json::array({{{"id", kAccount}, {"label", "Privat"}, {"protocol", "imap"}, {"host", "127.0.0.1"},
                                      {"port", 993}, {"username", "a"}, {"enabled", true}}});
    else if (call.name == "quit_application") ++page_quits_;
    else if (call.name == "list_whitelist") value = nlohmann::json::array();  // the sources load after it
    else if (call.name == "list_blocklist_sources")
      value = nlohmann::json::array({{{"id", "dom"}, {"name", "Domainliste"}, {"enabled", true}, {"kind", "dnsbl"},
                                      {"zone", "dbl.example"}}});
    else if (call.name == "test_blocklist_source")
      value = {{"id", "dom"}, {"reachable", false}, {"detail", ""}, {"outcome", "domain_invalid_listed"},
               {"reason", ""}, {"return_code", "127.0.0.3"}};
    call.answer(value.dump());
    return true;
  }
  // Kills the page's web processes and waits until the view has seen its end.
  void kill_web_process() {
    const int before = ended_;
    const std::vector<pid_t> pids = web_processes();
    ASSERT_FALSE(pids.empty()) << "no web process found";
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    ASSERT_TRUE(spin_until([&] { return ended_ > before; })) << "the view did not see its process end";
  }

  // Ctrl+Q pressed into the window until the shell quits (a press may come before the
  // window has the focus); false after 30 s.
  bool ctrl_q_quits() {
    const int before = shell_quits_;
    const Window window = xid_of(GTK_WIDGET(shell_->window_widget()));
    return spin_until([&] {
      press_keys(window, {XK_Control_L, XK_q});
      return spin_until([&] { return shell_quits_ > before; }, 1s);
    }, 30s);
  }

  nlohmann::json list_ = findings(6);
  bool serving_ = true;
  int refused_ = 0;
  int ended_ = 0;
  int shell_quits_ = 0;
  int page_quits_ = 0;
};

// Killed once, the page is loaded again with its list, and the log says why. While it
// cannot come back (its files refused), the window's own Ctrl+Q ends the program; once
// the page is back, Ctrl+Q is the page's again.
TEST_F(PageWindow, AKilledPageComesBackAndCtrlQWorksWhileItIsGone) {
  test::LogCapture log{std::string(kShellLogTarget)};
  kill_web_process();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(spin_until([&] { return page_ready(); })) << "the page did not come back";
  EXPECT_EQ(run_js("return document.querySelector('.finding-subject').textContent;"), "Mail 100");
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "warning|Webprozess der Seite beendet (abgestuerzt), Seite wird neu geladen"),
            lines.end());

  serving_ = false;
  kill_web_process();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(spin_until([&] { return refused_ > 0; })) << "the page was not asked for again";
  EXPECT_TRUE(ctrl_q_quits()) << "Ctrl+Q did nothing while the page was gone";
  EXPECT_EQ(page_quits_, 0);

  serving_ = true;
  webkit_web_view_load_uri(view(), kStartUri);
  ASSERT_TRUE(spin_until([&] { return page_ready(); })) << "the page did not come back after its files did";
  const int shell_before = shell_quits_;
  const Window window = xid_of(GTK_WIDGET(shell_->window_widget()));
  EXPECT_TRUE(spin_until([&] {
    press_keys(window, {XK_Control_L, XK_q});
    return spin_until([&] { return page_quits_ > 0; }, 1s);
  }, 30s)) << "the page's Ctrl+Q did not ask the back end to quit";
  EXPECT_EQ(shell_quits_, shell_before);
}

// Three ends within a minute: the window asks instead of loading the page a fourth
// time; "try again" brings the page back, and Ctrl+Q in the question quits.
TEST_F(PageWindow, RepeatedEndsAskTryAgainOrQuit) {
  for (int i = 0; i < 2; ++i) {
    kill_web_process();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(spin_until([&] { return page_ready(); })) << "the page did not come back after end " << i + 1;
    EXPECT_EQ(shown_message_dialog(), nullptr);
  }
  kill_web_process();
  if (HasFatalFailure()) return;
  GtkWidget* box = nullptr;
  ASSERT_TRUE(spin_until([&] { return (box = shown_message_dialog()) != nullptr; })) << "no question after the third end";
  gchar* text = nullptr;
  g_object_get(box, "text", &text, nullptr);
  EXPECT_STREQ(text, "Die Seite im Fenster ist mehrmals kurz hintereinander abgestürzt.");
  g_free(text);

  const int before = shell_quits_;
  ASSERT_TRUE(spin_until([&] {
    press_keys(xid_of(box), {XK_Control_L, XK_q});
    return spin_until([&] { return shell_quits_ > before; }, 1s);
  }, 30s)) << "Ctrl+Q in the question did not quit";

  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_ACCEPT);  // "try again"
  EXPECT_EQ(shown_message_dialog(), nullptr);
  EXPECT_TRUE(spin_until([&] { return page_ready(); })) << "try again did not bring the page back";
  // The count started anew: the next end reloads without asking.
  kill_web_process();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(spin_until([&] { return page_ready(); }));
  EXPECT_EQ(shown_message_dialog(), nullptr);
}

// The text of a message box.
std::string text_of(GtkWidget* box) {
  gchar* text = nullptr;
  g_object_get(box, "text", &text, nullptr);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// The delete question open while the page's process ends: the page comes back behind it,
// and "Löschen" chosen then reaches no page. The user is told that nothing was done, and
// nothing was deleted.
TEST_F(PageWindow, ADeleteConfirmedAfterThePageWentAwayIsSaidToBeDropped) {
  ASSERT_EQ(run_js("const b = [...document.querySelectorAll('.finding-row button')]"
                   "  .find((x) => x.textContent === 'Vom Server löschen');"
                   "if (!b) return 'no button'; setTimeout(() => b.click(), 0); return 'ok';"), "ok");
  GtkWidget* box = nullptr;
  ASSERT_TRUE(spin_until([&] { return (box = shown_message_dialog()) != nullptr; }, 30s)) << "no question";
  kill_web_process();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(spin_until([&] { return page_ready(); })) << "the page did not come back";
  ASSERT_EQ(shown_message_dialog(), box) << "the question went with the page";
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  GtkWidget* told = nullptr;
  ASSERT_TRUE(spin_until([&] { return (told = shown_message_dialog()) != nullptr && told != box; }, 30s))
      << "the dropped act was not told";
  EXPECT_EQ(text_of(told),
            "„Löschen“ wurde nicht ausgeführt: Die Seite wurde neu geladen, während die Frage offen war. Bitte noch "
            "einmal auslösen.");
  gtk_dialog_response(GTK_DIALOG(told), GTK_RESPONSE_OK);
  EXPECT_TRUE(spin_until([&] { return shown_message_dialog() == nullptr; }, 30s));
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "delete_message"), 0);
}

// In the real window: a block-list source's test answer moves none of its row's buttons,
// and its removal asks first, Cancel keeping it.
TEST_F(PageWindow, ABlockListRowHoldsStillAndItsRemovalAsks) {
  const std::string places =
      "return [...document.querySelectorAll('#blocklist-sources-list button')]"
      "  .map((b) => { const r = b.getBoundingClientRect(); return `${b.textContent}@${r.left},${r.top}`; }).join(' ');";
  ASSERT_EQ(run_js("document.querySelector('[data-nav=\"settings\"]').click();"
                   "document.getElementById('blocklist-panel').open = true; return 'ok';"), "ok");
  ASSERT_TRUE(spin_until([&] { return run_js("return document.querySelector('.blocklist-test-btn') ? 'yes' : 'no';") == "yes"; }))
      << "no source row";
  const std::string before = run_js(places);
  ASSERT_EQ(run_js("document.querySelector('.blocklist-test-btn').click(); return 'ok';"), "ok");
  ASSERT_TRUE(spin_until([&] {
    return run_js("return document.querySelector('.blocklist-status').textContent;") == "antwortet, meldet aber alles";
  }));
  EXPECT_EQ(run_js(places), before) << "the answer moved the buttons";
  EXPECT_EQ(run_js("return document.querySelector('.blocklist-status').title;"),
            "Nicht brauchbar - der Name INVALID wurde als gelistet gemeldet (Rückgabecode 127.0.0.3), den laut RFC "
            "5782 keine Liste führen darf - die Liste oder ein Wildcard-DNS meldet jeden Namen.");

  for (const gint response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
    ASSERT_EQ(run_js("const b = document.querySelector('#blocklist-sources-list button.danger');"
                     "setTimeout(() => b.click(), 0); return 'ok';"), "ok");
    GtkWidget* box = nullptr;
    ASSERT_TRUE(spin_until([&] { return (box = shown_message_dialog()) != nullptr; }, 30s)) << "no question";
    EXPECT_EQ(text_of(box), "Die Quelle „Domainliste“ wird aus den Blacklist-Quellen entfernt. Fortfahren?");
    GtkWidget* act = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    ASSERT_NE(act, nullptr);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(act)), "Quelle entfernen");
    gtk_dialog_response(GTK_DIALOG(box), response);
    ASSERT_TRUE(spin_until([&] { return shown_message_dialog() == nullptr; }, 30s));
    if (response == GTK_RESPONSE_CANCEL) {
      // The page's handling of the answer is done once a later script has run.
      run_js("return 'ok';");
      EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "remove_blocklist_source"), 0) << "Cancel removed it";
    }
  }
  EXPECT_TRUE(spin_until([&] { return std::count(calls_.begin(), calls_.end(), "remove_blocklist_source") == 1; }, 30s));

}

// A list longer than the window, each mail with a few check reports.
class PageWindowLongList : public PageWindow {
 protected:
  PageWindowLongList() { list_ = findings(30); }
};

// A pointer click on the Details button of the lowest row that shows it: the details open
// in view, and the row's top stays in the list.
TEST_F(PageWindowLongList, AClickNearTheLowerEdgeOpensTheDetailsInView) {
  // The start sequence has ended (its last step asks for the live figures): no load of it
  // redraws the list after the place was measured.
  ASSERT_TRUE(spin_until([&] { return std::find(calls_.begin(), calls_.end(), "get_live_stats") != calls_.end(); }));
  ASSERT_TRUE(spin_until([&] { return page_ready(); }));
  const std::string spot = run_js(
      "const list = document.getElementById('findings-list');"
      "const bottom = list.getBoundingClientRect().top + list.clientHeight;"
      "const buttons = [...list.querySelectorAll('.finding-row button')].filter((b) => b.textContent === 'Details'"
      "  && b.getBoundingClientRect().bottom < bottom);"
      "const b = buttons.at(-1); if (!b) return '';"
      "window.__clicked = b.closest('.finding-row').dataset.key;"
      "const r = b.getBoundingClientRect();"
      "return [r.left + r.width / 2, r.top + r.height / 2, bottom - r.bottom].map(Math.round).join(',');");
  int x = 0, y = 0, margin = 0;
  ASSERT_EQ(std::sscanf(spot.c_str(), "%d,%d,%d", &x, &y, &margin), 3) << spot;
  ASSERT_LT(margin, 150) << "the button is not near the lower edge";
  click_at(GTK_WIDGET(view()), x, y, 1);
  std::string seen;
  EXPECT_TRUE(spin_until([&] {
    seen = run_js(
        "const list = document.getElementById('findings-list');"
        "const row = document.querySelector(`.finding-row[data-key=\"${window.__clicked}\"]`);"
        "const details = row && row.querySelector('.finding-details');"
        "if (!details) return 'no details';"
        "const box = list.getBoundingClientRect(), d = details.getBoundingClientRect(), r = row.getBoundingClientRect();"
        "return d.bottom <= box.top + list.clientHeight + 1 && r.top >= box.top - 1 ? 'yes'"
        "  : `details ${d.top}-${d.bottom}, row ${r.top}, list ${box.top}-${box.top + list.clientHeight}`;");
    return seen == "yes";
  }, 30s)) << seen;
}

// "Gefährlichste zuerst" chosen with the reader far down the list and a row active there:
// the new order shows its top.
TEST_F(PageWindowLongList, ANewOrderShowsItsTop) {
  ASSERT_TRUE(spin_until([&] { return std::find(calls_.begin(), calls_.end(), "get_live_stats") != calls_.end(); }));
  ASSERT_EQ(run_js("const list = document.getElementById('findings-list'); list.scrollTop = list.scrollHeight;"
                   "list.lastElementChild.querySelector('.finding-subject').click();"
                   "const s = document.getElementById('sort-order-select'); s.value = 'danger';"
                   "s.dispatchEvent(new Event('change')); return 'ok';"), "ok");
  EXPECT_TRUE(spin_until([&] {
    return run_js("const list = document.getElementById('findings-list');"
                  "const first = list.firstElementChild;"
                  "return list.scrollTop === 0 && first.getBoundingClientRect().top >= list.getBoundingClientRect().top - 1"
                  "  ? first.querySelector('.finding-subject').textContent : `scroll ${list.scrollTop}`;") == "Mail 105";
  }, 30s)) << "the top of the new order is not in view";
}

}  // namespace
}  // namespace bjw::app
