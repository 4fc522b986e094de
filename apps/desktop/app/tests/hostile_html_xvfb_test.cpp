// The page tests' hostile-HTML table in the real page, in the native window
// under Xvfb: every mail in its sandboxed frame, clicked all over; the text
// view's disguised links clicked; the view's context menu on a mail's image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell_test_support.h"

namespace bjw::app {
namespace {

// Runs in every frame of the page (a user script, not the page's): the top frame gets
// `__bjwProbe(i)`, which asks the mail frame to scroll its i-th body element into view
// and report the middle of its visible part (for a link: of its first text, where a click
// counts) or null, its link target when the element there is the link's own, the
// frame's address, whether the inline image shows, its link targets, how many
// elements match `uncleaned` and the middles of the mail's own visible text (outside
// links); the frame's offset is added.
constexpr const char* kFrameProbe = R"JS((() => {
  if (window === window.top) {
    window.__bjwProbe = (index, uncleaned) => new Promise((resolve) => {
      const frame = document.querySelector("iframe.mail-content-html");
      if (!frame || !frame.contentWindow) return resolve("none");
      frame.scrollIntoView({ block: "start" });
      const id = Math.random();
      const on = (e) => {
        if (e.source !== frame.contentWindow || !e.data || e.data.bjwProbeAnswer !== id) return;
        removeEventListener("message", on);
        const f = frame.getBoundingClientRect();
        resolve(JSON.stringify({ ...e.data, frame: [f.left + frame.clientLeft, f.top + frame.clientTop, frame.clientWidth, frame.clientHeight] }));
      };
      addEventListener("message", on);
      frame.contentWindow.postMessage({ bjwProbe: id, index, uncleaned }, "*");
      setTimeout(() => resolve("none"), 5000);
    });
    return;
  }
  addEventListener("message", (e) => {
    if (e.source !== parent || !e.data || typeof e.data.bjwProbe !== "number") return;
    const all = [...document.querySelectorAll("body *")];
    const el = all[e.data.index];
    let point = null, link = null;
    if (el) {
      el.scrollIntoView({ block: "center", inline: "center" });
      let r = el.getBoundingClientRect();
      const text = el.hasAttribute("data-href") ? [...el.childNodes].find((n) => n.nodeType === 3 && n.data.trim() !== "") : null;
      if (text) {
        const range = document.createRange();
        range.selectNodeContents(text);
        const first = () => range.getClientRects()[0];
        const t = first();
        if (t) {
          scrollBy(t.left + t.width / 2 - innerWidth / 2, t.top + t.height / 2 - innerHeight / 2);
          r = first();
        }
      }
      const left = Math.max(0, r.left), top = Math.max(0, r.top);
      const right = Math.min(innerWidth, r.right), bottom = Math.min(innerHeight, r.bottom);
      if (right - left >= 1 && bottom - top >= 1) {
        point = [(left + right) / 2, (top + bottom) / 2];
        const hit = document.elementFromPoint(point[0], point[1]);
        if (hit && el.hasAttribute("data-href") && el.contains(hit)) link = el.getAttribute("data-href");
      }
    }
    const texts = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (n.data.trim() === "" || n.parentElement.closest("[data-href], style, script")) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      for (const t of range.getClientRects()) {
        if (t.width > 0 && t.height > 0 && t.bottom > 0 && t.top < innerHeight) texts.push([t.left + t.width / 2, t.top + t.height / 2]);
      }
    }
    parent.postMessage({
      bjwProbeAnswer: e.data.bjwProbe, href: location.href, count: all.length, point, link, texts,
      pixel: document.querySelector("img.pixel")?.naturalWidth ?? 0,
      links: [...document.querySelectorAll("[data-href]")].map((a) => a.getAttribute("data-href")),
      uncleaned: document.querySelectorAll(e.data.uncleaned).length,
    }, "*");
  });
})();)JS";

// The hostile-HTML table of the page tests (tests/chromium/fixtures.mjs, handed over by
// hostile-table.mjs), in the real page in the native window: each row's mail in its
// sandboxed frame, every element in it clicked with the left and the middle button.
class HostileHtmlWindow : public ShellWebView {
 protected:
  void SetUp() override {
    if (!g_skip.empty()) BJW_PEER_UNAVAILABLE(g_skip);
    std::string base = trap_.url();
    base.pop_back();
    auto table = run_process({.program = "node",
                              .args = {std::string(bjw::places::source_dir) + "/apps/desktop/tests/chromium/hostile-table.mjs", base},
                              .timeout = 60s,
                              .capture_stderr = true});
    if (!table) BJW_PEER_UNAVAILABLE("node is missing (nodejs): " + table.error().text());
    ASSERT_EQ(table->exit_code, 0) << table->err;
    table_ = nlohmann::json::parse(table->out);
    ShellWebView::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    WebKitUserContentManager* scripts = webkit_web_view_get_user_content_manager(view());
    WebKitUserScript* probe = webkit_user_script_new(kFrameProbe, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts, probe);
    webkit_user_script_unref(probe);
    // The shell's own dialogs give way to a handler that records and answers.
    const gulong shell_dialogs = g_signal_handler_find(
        view(), G_SIGNAL_MATCH_ID, g_signal_lookup("script-dialog", WEBKIT_TYPE_WEB_VIEW), 0, nullptr, nullptr, nullptr);
    ASSERT_NE(shell_dialogs, 0u);
    g_signal_handler_disconnect(view(), shell_dialogs);
    g_signal_connect(view(), "script-dialog", G_CALLBACK(on_dialog), &dialogs_);
    // The page's questions come as the shell's own boxes: recorded and declined alike.
    question_poll_ = g_timeout_add(10, on_question_poll, this);
    policy_signal_ = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    policy_hook_ = g_signal_add_emission_hook(policy_signal_, 0, on_policy, &navigations_, nullptr);
  }
  void TearDown() override {
    if (question_poll_ != 0) g_source_remove(question_poll_);
    if (policy_hook_ != 0) g_signal_remove_emission_hook(policy_signal_, policy_hook_);
    ShellWebView::TearDown();
  }

  std::expected<context::PageAsset, std::string> asset(std::string_view path) override {
    return context::find_page_asset(path);
  }
  std::string ready_script() override {
    return "return !window.__stale && document.querySelector('.finding-row') ? 'yes' : 'no';";
  }
  // The fake back end: the page-test answers, the row's mail, null for the rest.
  bool dispatch(BridgeCall& call) override {
    calls_.push_back(call.name);
    nlohmann::json value = nullptr;
    if (call.name == "get_findings") {
      value = nlohmann::json::array({finding_.is_null() ? table_["finding"] : finding_});
    } else if (call.name == "get_message_content") {
      value = {{"body_text", text_}, {"body_html", html_}, {"attachments", nlohmann::json::array()}};
    } else if (table_["answers"].contains(call.name)) {
      value = table_["answers"][call.name];
    }
    call.answer(value.dump());
    return true;
  }

  // The links the page asks about before opening; the answer is no.
  static gboolean on_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    static_cast<std::vector<std::string>*>(data)->push_back(webkit_script_dialog_get_message(dialog));
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return TRUE;
  }
  static gboolean on_question_poll(gpointer data) {
    auto* self = static_cast<HostileHtmlWindow*>(data);
    GtkWidget* box = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next)
      if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
          !g_object_get_data(G_OBJECT(l->data), "bjw-test-seen"))
        box = GTK_WIDGET(l->data);
    g_list_free(all);
    if (box != nullptr) {
      g_object_set_data(G_OBJECT(box), "bjw-test-seen", box);
      gchar* text = nullptr;
      g_object_get(box, "text", &text, nullptr);
      self->dialogs_.push_back(text != nullptr ? text : "");
      g_free(text);
      gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
      // Without a window manager the focus does not go back to the window by itself.
      GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(self->view()));
      if (GTK_IS_WINDOW(window)) gtk_window_present(GTK_WINDOW(window));
      gtk_widget_grab_focus(GTK_WIDGET(self->view()));
    }
    return G_SOURCE_CONTINUE;
  }
  // Every navigation the view is asked to allow, before the shell decides.
  static gboolean on_policy(GSignalInvocationHint*, guint count, const GValue* params, gpointer data) {
    if (count < 3) return TRUE;
    const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&params[2]));
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return TRUE;
    auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&params[1]));
    WebKitURIRequest* request =
        webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(decision));
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    static_cast<std::vector<std::string>*>(data)->push_back(uri != nullptr ? uri : "");
    return TRUE;
  }

  // The page loaded anew, the listed mail's content block opened; false (with a failure)
  // when the page or the block did not show. Clears the calls, dialogs and navigations seen.
  bool open_content() {
    run_js("window.__stale = true; return 'ok';");
    calls_.clear();
    dialogs_.clear();
    navigations_.clear();
    webkit_web_view_reload(view());
    if (!spin_until([&] { return page_ready() && run_js("return typeof window.__bjwProbe;") == "function"; })) {
      ADD_FAILURE() << "the page did not load";
      return false;
    }
    // The list may be drawn after the page is ready: the row's button is clicked once it is there.
    // A busy machine's web process can take long to draw the row: the last answer tells why it failed.
    std::string clicked;
    if (!spin_until(
            [&] {
              clicked = run_js("const row = document.querySelector('.finding-row'); if (!row) return 'no row';"
                               "const b = [...row.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Inhalt');"
                               "if (!b) return 'no button: ' + row.innerText.slice(0, 300); b.click(); return 'yes';");
              return clicked == "yes";
            },
            120s)) {
      ADD_FAILURE() << "no row with its content button: " << clicked;
      return false;
    }
    return true;
  }

  // The page loaded anew with `row`'s mail in its frame, the frame's content shown and its
  // data: image loaded; the probe's answer for no element, or null (with a failure) when
  // the page or the frame did not show.
  nlohmann::json show_row(const nlohmann::json& row) {
    html_ = row["html"];
    if (!open_content()) return nullptr;
    if (!spin_until([&] {
          return run_js("const b = document.querySelector('.content-view-btn[data-view=html]:not([disabled])');"
                        "if (!b) return 'no'; b.click(); return 'yes';") == "yes";
        })) {
      ADD_FAILURE() << "no HTML view";
      return nullptr;
    }
    nlohmann::json state;
    if (!spin_until([&] {
          state = probe(-1);
          return state.is_object() && state["pixel"] == 1;
        })) {
      ADD_FAILURE() << "the frame did not show, or its data: image did not";
      return nullptr;
    }
    return state;
  }

  // The probe's answer once every pointer event sent so far, and what the frame posted for
  // it, has been handled (for the checks that nothing happened): a last motion over the page,
  // queued behind them, seen by the page; then the probe, whose answer comes after the frame's
  // earlier messages. The view hands pointer events to the web process one at a time, so on a
  // busy machine the page may see them long after they were sent, and a motion that comes
  // while a question's box holds the pointer never reaches the page: the motion is sent again
  // until the page has seen one. Null (with a failure) when the page saw none.
  nlohmann::json after_input() {
    const std::string spot = run_js(
        "const w = innerWidth, h = innerHeight;"
        "const spot = [[2, 2], [w - 3, 2], [2, h - 3], [w - 3, h - 3]].find(([x, y]) =>"
        "  !(document.elementFromPoint(x, y) instanceof HTMLIFrameElement));"
        "if (!spot) return '';"
        "window.__moved = '';"
        "if (!window.__movesSeen) {"
        "  window.__movesSeen = true;"
        "  addEventListener('mousemove', (e) => { window.__moved = e.clientX + ',' + e.clientY; }, true);"
        "}"
        "return spot.join(',');");
    double x = 0, y = 0;
    if (std::sscanf(spot.c_str(), "%lf,%lf", &x, &y) != 2) {
      ADD_FAILURE() << "no spot of the page outside the frame: " << spot;
      return nullptr;
    }
    if (!spin_until(
            [&] {
              click_at(GTK_WIDGET(view()), x, y, 0);
              return spin_until([&] { return run_js("return window.__moved;") == spot; }, 5s);
            },
            120s)) {
      ADD_FAILURE() << "the page did not see the last motion at " << spot;
      return nullptr;
    }
    return probe(-1);
  }

  // The probe's answer for element `index` (-1: none), or null when the frame did not answer.
  // A frame that has not answered within the probe's own 5 s is asked again, for up to a
  // minute: on a busy machine its web process may still be working through earlier input.
  nlohmann::json probe(int index) {
    std::string text;
    spin_until([&] {
      text = run_js("return await window.__bjwProbe(" + std::to_string(index) + ", " + table_["uncleaned"].dump() + ");");
      return text.starts_with("{");
    });
    return text.starts_with("{") ? nlohmann::json::parse(text) : nlohmann::json();
  }

  LoopbackTrap trap_;
  nlohmann::json table_;
  nlohmann::json finding_;  // the listed record; null: the table's yellow one
  std::string html_;
  std::string text_ = "Text";
  std::vector<std::string> dialogs_;
  std::vector<std::string> navigations_;
  guint policy_signal_ = 0;
  gulong policy_hook_ = 0;
  guint question_poll_ = 0;
};

TEST_F(HostileHtmlWindow, NoRequestNoNavigationNoForeignCallDataImagesShow) {
  ASSERT_TRUE(table_["rows"].size() >= 17);
  std::set<std::string> own;
  for (const auto& c : table_["own_commands"]) own.insert(c.get<std::string>());
  GtkWidget* widget = GTK_WIDGET(view());
  int clicked = 0;
  std::size_t links = 0;
  for (const auto& row : table_["rows"]) {
    const std::string name = row["name"];
    SCOPED_TRACE(name);
    nlohmann::json state = show_row(row);
    ASSERT_TRUE(state.is_object());
    // The links clicked where a click counts for them: on their own text or drawing.
    std::set<std::string> clicked_links;
    const int count = state["count"];
    for (int i = 0; i < count; ++i) {
      const nlohmann::json at = probe(i);
      if (!at.is_object() || !at["point"].is_array()) continue;
      const double x = at["frame"][0].get<double>() + at["point"][0].get<double>();
      const double y = at["frame"][1].get<double>() + at["point"][1].get<double>();
      click_at(widget, x, y, 1);
      spin_for(30ms);
      click_at(widget, x, y, 2);
      spin_for(30ms);
      ++clicked;
      if (!at["link"].is_string()) continue;
      const std::string link = at["link"];
      clicked_links.insert(link);
      const auto asked = [&] {
        return std::ranges::any_of(dialogs_, [&](const std::string& d) { return d.ends_with("\n\n" + link); });
      };
      // On a busy machine a click now and then goes astray (seen on the tall overlay
      // row, about one run in four): one more left click on the same spot, after which
      // the link must have been offered.
      if (!spin_until(asked, 5s)) {
        click_at(widget, x, y, 1);
        spin_until(asked, 5s);
      }
    }
    state = after_input();
    ASSERT_TRUE(state.is_object()) << "the frame no longer answers";
    EXPECT_EQ(state["href"], "about:srcdoc") << "the frame stays";
    EXPECT_EQ(state["uncleaned"], 0) << "cleaned";
    EXPECT_EQ(trap_.connections(), 0) << "tracker untouched";
    for (const std::string& uri : navigations_)
      EXPECT_TRUE(uri == kStartUri || uri == "about:srcdoc" || uri == "about:blank") << "navigation asked: " << uri;
    for (const std::string& c : calls_) EXPECT_TRUE(own.contains(c)) << "foreign call: " << c;
    // The clicks are real: each link clicked on its text went through the page's open
    // action, which asks first (the answer is no), and nothing else was offered.
    std::set<std::string> asked_for;
    for (const std::string& asked : dialogs_) {
      bool known = false;
      for (const auto& link : state["links"]) {
        if (!asked.ends_with("\n\n" + link.get<std::string>())) continue;
        known = true;
        asked_for.insert(link);
      }
      EXPECT_TRUE(known) << "only a cleaned link of the mail is offered: " << asked;
    }
    for (const std::string& link : clicked_links) EXPECT_TRUE(asked_for.contains(link)) << "clicked, not asked: " << link;
    links += clicked_links.size();
  }
  EXPECT_GT(links, 0u);
  EXPECT_GT(clicked, 16);
}

// The mail whose links lie over the whole view: clicks on blank spots of the frame
// offer nothing; a click on a link's text still asks for that link.
TEST_F(HostileHtmlWindow, OverlayMailBlankSpotsOpenNothing) {
  const auto& rows = table_["rows"];
  const auto row = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r["name"] == "overlay link"; });
  ASSERT_NE(row, rows.end());
  const nlohmann::json state = show_row(*row);
  ASSERT_TRUE(state.is_object());
  GtkWidget* widget = GTK_WIDGET(view());
  const auto& f = state["frame"];
  // The right part of the view holds no text, only the links' see-through boxes.
  for (const double fx : {0.55, 0.75, 0.95}) {
    for (const double fy : {0.05, 0.5, 0.95}) {
      click_at(widget, f[0].get<double>() + f[2].get<double>() * fx, f[1].get<double>() + f[3].get<double>() * fy, 1);
      spin_for(30ms);
    }
  }
  ASSERT_TRUE(after_input().is_object());
  EXPECT_TRUE(dialogs_.empty()) << "blank spots offered: " << (dialogs_.empty() ? "" : dialogs_.front());
  for (const std::string& uri : navigations_)
    EXPECT_TRUE(uri == kStartUri || uri == "about:srcdoc" || uri == "about:blank") << "navigation asked: " << uri;

  const std::string target = table_["overlay_link"];
  const int count = state["count"];
  for (int i = 0; i < count && dialogs_.empty(); ++i) {
    const nlohmann::json at = probe(i);
    if (!at.is_object() || at["link"] != target) continue;
    click_at(widget, at["frame"][0].get<double>() + at["point"][0].get<double>(),
             at["frame"][1].get<double>() + at["point"][1].get<double>(), 1);
    spin_until([&] { return !dialogs_.empty(); }, 10s);
  }
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_TRUE(dialogs_.front().ends_with("\n\n" + target)) << dialogs_.front();
}

// Links that paint nothing or lie over the mail's text, in a green mail: clicks all over
// the frame and on the mail's own text open nothing unasked; every question names the
// link's host and address, and the answer (no) opens nothing.
TEST_F(HostileHtmlWindow, GreenMailClicksOnBlankSpotsAndTextAskFirst) {
  finding_ = table_["green_finding"];
  const std::string ask = table_["green_ask"];
  ASSERT_GE(table_["click_rows"].size(), 20u);
  GtkWidget* widget = GTK_WIDGET(view());
  for (const auto& row : table_["click_rows"]) {
    const std::string name = row["name"];
    SCOPED_TRACE(name);
    const nlohmann::json state = show_row(row);
    ASSERT_TRUE(state.is_object());
    const auto& f = state["frame"];
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 4; ++j)
        points.emplace_back(f[0].get<double>() + f[2].get<double>() * (i + 0.5) / 6,
                            f[1].get<double>() + f[3].get<double>() * (j + 0.5) / 4);
    }
    EXPECT_FALSE(state["texts"].empty()) << "the mail's text shows";
    for (const auto& t : state["texts"])
      points.emplace_back(f[0].get<double>() + t[0].get<double>(), f[1].get<double>() + t[1].get<double>());
    for (const auto& [x, y] : points) {
      click_at(widget, x, y, 1);
      spin_for(20ms);
    }
    ASSERT_TRUE(after_input().is_object()) << "the frame no longer answers";
    for (const std::string& asked : dialogs_) EXPECT_EQ(asked, ask) << "only the question for the link, never a failed open";
    for (const std::string& uri : navigations_)
      EXPECT_TRUE(uri == kStartUri || uri == "about:srcdoc" || uri == "about:blank") << "navigation asked: " << uri;
    EXPECT_EQ(trap_.connections(), 0);
  }
}

// Text-view links whose host may read as another (a right-to-left override before the
// address, look-alike slashes and dots, a user part), in a green mail: each is drawn in the
// order it is opened, and a real click on it asks first, naming the true host; the answer
// (no) opens nothing.
TEST_F(HostileHtmlWindow, GreenMailDisguisedTextLinksAskFirstNamingTheHost) {
  finding_ = table_["green_finding"];
  html_ = "";
  ASSERT_GE(table_["text_link_rows"].size(), 8u);
  GtkWidget* widget = GTK_WIDGET(view());
  for (const auto& row : table_["text_link_rows"]) {
    SCOPED_TRACE(row["name"].get<std::string>());
    text_ = row["text"];
    ASSERT_TRUE(open_content());
    // The middle of the link's first letters in the view, once it is drawn and has stayed in
    // place for two looks (the list's head can still grow while the status comes in), and
    // whether its first letter lies left of its last.
    const auto measure = [&] {
      std::string at, last;
      EXPECT_TRUE(spin_until([&] {
        last = at;
        at = run_js(
            "const link = document.querySelector('.mail-content-text .mail-link'); if (!link) return '';"
            "link.scrollIntoView({ block: 'center', inline: 'start' });"
            "const text = link.firstChild, range = document.createRange();"
            "const left = (i) => { range.setStart(text, i); range.setEnd(text, i + 1); return range.getBoundingClientRect().left; };"
            "const r = link.getClientRects()[0];"
            "return JSON.stringify({ x: r.left + Math.min(r.width, 40) / 2, y: r.top + r.height / 2, in_order: left(0) < left(text.length - 1) });");
        return at.starts_with("{") && at == last;
      })) << at;
      return at.starts_with("{") ? nlohmann::json::parse(at) : nlohmann::json();
    };
    const nlohmann::json first = measure();
    ASSERT_TRUE(first.is_object());
    EXPECT_TRUE(first["in_order"].get<bool>()) << "drawn in the order it is opened";
    const auto answered = [&] { return !dialogs_.empty() || !opened_.empty(); };
    // On a busy machine a click now and then goes astray: a few more, each where the link is then.
    for (int tries = 0; tries < 4 && !answered(); ++tries) {
      const nlohmann::json link = tries == 0 ? first : measure();
      ASSERT_TRUE(link.is_object());
      click_at(widget, link["x"].get<double>(), link["y"].get<double>(), 1);
      spin_until(answered, 5s);
    }
    ASSERT_TRUE(answered()) << "the click did not reach the link";
    // A round trip through the page after its click handler: an open would have been sent.
    ASSERT_EQ(run_js("return 'ok';"), "ok");
    EXPECT_EQ(dialogs_, std::vector<std::string>{row["ask"].get<std::string>()});
    EXPECT_TRUE(opened_.empty()) << "declined, yet opened: " << (opened_.empty() ? "" : opened_.front());
  }
}

// Right clicks on the mail's inline image and on a blank spot of the page: the view's menu
// never offers to save a file or open a target past the page's question (Download Image,
// Open Image, Open Link, Reload …); on the image it still offers to copy it; where nothing
// harmless is left, no menu shows at all. (A blank spot of the mail's frame makes no menu.)
TEST_F(HostileHtmlWindow, ContextMenuOffersNothingThatSavesOrOpens) {
  struct Seen {
    int asked = 0;                                               // menus the view made
    std::vector<std::vector<WebKitContextMenuAction>> shown;    // what the shell left of them
  } seen;
  const guint signal = g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW);
  const gulong hook = g_signal_add_emission_hook(
      signal, 0, +[](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
        ++static_cast<Seen*>(data)->asked;
        return TRUE;
      }, &seen, nullptr);
  const auto unhook = std::unique_ptr<void, std::function<void(void*)>>(
      &seen, [&](void*) { g_signal_remove_emission_hook(signal, hook); });
  // After the shell's handler: the items it kept; the menu is then not shown.
  g_signal_connect(view(), "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                                          WebKitHitTestResult*, gpointer data) -> gboolean {
    std::vector<WebKitContextMenuAction> items;
    for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next)
      items.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data)));
    static_cast<Seen*>(data)->shown.push_back(std::move(items));
    return TRUE;
  }), &seen);

  const nlohmann::json state = show_row(table_["rows"][0]);
  ASSERT_TRUE(state.is_object());
  nlohmann::json image;  // the inline image, first in every row, once the frame shows it
  ASSERT_TRUE(spin_until([&] {
    image = probe(0);
    return image.is_object() && image["point"].is_array();
  })) << image.dump();
  const auto& f = image["frame"];
  const std::string spot = run_js(
      "const w = innerWidth, h = innerHeight;"
      "const spot = [[2, h - 3], [w - 3, h - 3], [2, 2], [w - 3, 2]].find(([x, y]) =>"
      "  !(document.elementFromPoint(x, y) instanceof HTMLIFrameElement));"
      "return spot ? spot.join(',') : '';");
  double px = 0, py = 0;
  ASSERT_EQ(std::sscanf(spot.c_str(), "%lf,%lf", &px, &py), 2) << spot;
  struct Place {
    const char* name;
    double x, y;
    bool copies_image;
  };
  const std::vector<Place> places = {
      {"the mail's inline image", f[0].get<double>() + image["point"][0].get<double>(),
       f[1].get<double>() + image["point"][1].get<double>(), true},
      {"a blank spot of the page", px, py, false},
  };
  const std::set<WebKitContextMenuAction> forbidden = {
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
      WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, WEBKIT_CONTEXT_MENU_ACTION_CUSTOM,
  };
  GtkWidget* widget = GTK_WIDGET(view());
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    const int asked = seen.asked;
    const std::size_t shown = seen.shown.size();
    click_at(widget, place.x, place.y, 3);
    ASSERT_TRUE(spin_until([&] { return seen.asked > asked; }, 20s)) << "no menu asked for";
    if (!place.copies_image) {
      EXPECT_EQ(seen.shown.size(), shown) << "a menu with nothing harmless shows none";
      continue;
    }
    // On a busy machine the list may still move the frame after it was measured, and
    // the click then misses the image: a few more, each where the image is then.
    for (int tries = 0; tries < 4 && seen.shown.size() == shown; ++tries) {
      nlohmann::json now;
      ASSERT_TRUE(spin_until([&] {
        now = probe(0);
        return now.is_object() && now["point"].is_array();
      })) << now.dump();
      const int before = seen.asked;
      click_at(widget, now["frame"][0].get<double>() + now["point"][0].get<double>(),
               now["frame"][1].get<double>() + now["point"][1].get<double>(), 3);
      ASSERT_TRUE(spin_until([&] { return seen.asked > before; }, 20s)) << "no menu asked for";
    }
    ASSERT_EQ(seen.shown.size(), shown + 1);
    const auto& items = seen.shown.back();
    for (const WebKitContextMenuAction a : items) EXPECT_FALSE(forbidden.contains(a)) << "offered: action " << a;
    EXPECT_TRUE(std::ranges::find(items, WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD) != items.end());
  }
  EXPECT_TRUE(navigations_.empty() || std::ranges::all_of(navigations_, [](const std::string& uri) {
    return uri == kStartUri || uri == "about:srcdoc" || uri == "about:blank";
  }));
}

}  // namespace
}  // namespace bjw::app
