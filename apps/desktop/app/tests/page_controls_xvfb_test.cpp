// The real page's controls as drawn in the native window under Xvfb: readable in
// both colour schemes, the drop-down list GTK opens, the questions answered
// with keys, and the desktop's scheme from the settings portal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell_test_support.h"

namespace bjw::app {
namespace {

using platform::kPortalPrefersDark;
using platform::kPortalPrefersLight;

// Counts GTK's warnings and criticals while it lives.
class GtkComplaints {
 public:
  GtkComplaints() {
    for (const char* domain : kDomains)
      ids_.push_back(g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                                       on_log, this));
  }
  ~GtkComplaints() {
    for (std::size_t i = 0; i < ids_.size(); ++i) g_log_remove_handler(kDomains[i], ids_[i]);
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  static constexpr const char* kDomains[] = {"Gtk", "Gdk", "GLib-GObject", "GLib"};
  static void on_log(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer data) {
    static_cast<GtkComplaints*>(data)->lines_.push_back(std::string(domain ? domain : "") + ": " + message);
  }
  std::vector<guint> ids_;
  std::vector<std::string> lines_;
};


// The XDG settings portal as far as the colour scheme goes: ReadOne answers
// the scheme set last (1 dark, 2 light), and set() announces a change.
class PortalStandIn : public BusStandIn {
 public:
  explicit PortalStandIn(std::uint32_t scheme)
      : BusStandIn("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", kXml, &kVtable) {
    g_scheme = scheme;
  }
  void set(std::uint32_t scheme) {
    g_scheme = scheme;
    emit("org.freedesktop.portal.Settings", "SettingChanged",
         g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(scheme)));
  }

 private:
  static constexpr const char* kXml = R"(<node><interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface></node>)";
  static inline std::atomic<std::uint32_t> g_scheme{0};
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", g_variant_new_uint32(g_scheme.load())));
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
    return g_variant_new_uint32(2);
  }
  static constexpr GDBusInterfaceVTable kVtable = {on_call, on_get, nullptr, {}};
};

// Where the pictures go for a look by eye: beside the test binary's run folder.
std::filesystem::path picture_dir() {
  auto dir = std::filesystem::current_path() / "pictures";
  std::filesystem::create_directories(dir);
  return dir;
}

// The real page against a back end that answers nothing (null), in the native window.
class PageControls : public ShellWebView {
 protected:
  std::expected<context::PageAsset, std::string> asset(std::string_view path) override {
    return context::find_page_asset(path);
  }
  std::string ready_script() override {
    return "return document.documentElement.dataset.theme && document.getElementById('lang-select') ? 'yes' : 'no';";
  }
  bool dispatch(BridgeCall& call) override {
    call.answer(call.name == "get_startup_language" ? std::string("\"de\"") : std::string("null"));
    return true;
  }
  void SetUp() override {
    ShellWebView::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // Wide enough for the whole header row: once the X server has given the window
    // its new size and the page has been laid out at the view's new width.
    GtkWindow* window = GTK_WINDOW(shell_->window_widget());
    gtk_window_resize(window, 1200, 800);
    ASSERT_TRUE(spin_until([&] {
      int w = 0, h = 0;
      gtk_window_get_size(window, &w, &h);
      const int view_width = gtk_widget_get_allocated_width(GTK_WIDGET(view()));
      return w == 1200 && h == 800 && run_js("return String(window.innerWidth);") == std::to_string(view_width);
    })) << "the window was not resized";
  }

  // The element's box on the screen (root coordinates).
  GdkRectangle box_of(const std::string& selector) {
    const std::string r = run_js("const e = document.querySelector(" + nlohmann::json(selector).dump() +
                                 "); if (!e) return ''; const b = e.getBoundingClientRect();"
                                 "return [b.left, b.top, b.width, b.height].map(Math.round).join(',');");
    GdkRectangle box{0, 0, 0, 0};
    if (std::sscanf(r.c_str(), "%d,%d,%d,%d", &box.x, &box.y, &box.width, &box.height) != 4) return box;
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view())), &ox, &oy);
    box.x += ox;
    box.y += oy;
    return box;
  }

  GtkWidget* open_list() {
    GList* menus = gtk_menu_get_for_attach_widget(GTK_WIDGET(view()));
    GtkWidget* menu = nullptr;
    for (GList* l = menus; l != nullptr; l = l->next)
      if (gtk_widget_get_mapped(GTK_WIDGET(l->data))) menu = GTK_WIDGET(l->data);
    return menu;
  }
};

// Both themes: the drop-down closed and open, the icon buttons; text and icons
// stand out from their boxes, the boxes and the list follow the page's scheme,
// the list works, and GTK complains of nothing.
TEST_F(PageControls, DropDownsAndIconButtonsReadableInBothSchemes) {
  GtkComplaints complaints;
  const auto dir = picture_dir();
  for (const std::string theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    const bool dark = theme == "dark";
    // The button steps through follow the desktop, light, dark: clicked until the theme is the own choice.
    run_js("for (let i = 0; i < 3 && localStorage.getItem('brenviajunkwarden.theme') !== '" + theme +
           "'; i++) document.getElementById('theme-toggle').click();"
           "document.querySelector('[data-nav=settings]').click();"
           "const panel = document.getElementById('add-account-panel'); panel.hidden = false;"
           "panel.closest('details').open = true; return 'ok';");
    ASSERT_TRUE(spin_until([&] {
      gboolean prefer_dark = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
      return (prefer_dark != FALSE) == dark;
    }, 20s)) << "the page did not tell its scheme";
    EXPECT_EQ(run_js("return getComputedStyle(document.documentElement).colorScheme;"), theme);
    // No font needed: the icons are pictures, and say what they do.
    for (const char* button : {"#theme-toggle", "#password-toggle-btn"}) {
      SCOPED_TRACE(button);
      EXPECT_EQ(run_js(std::string("const b = document.querySelector('") + button + "');"
                       "const shown = [...b.querySelectorAll('svg')].filter((s) => s.getBoundingClientRect().width > 0);"
                       "return [shown.length, b.textContent.trim() === '', b.title !== '', b.getAttribute('aria-label') === b.title].join();"),
                "1,true,true,true");
    }
    const std::pair<const char*, double> parts[] = {
        {"#lang-select", 4.5}, {"#theme-toggle", 3.0}, {"#protocol-select", 4.5}, {"#password-toggle-btn", 3.0}};
    for (const auto& [selector, least] : parts) {
      SCOPED_TRACE(selector);
      run_js(std::string("document.querySelector('") + selector + "').scrollIntoView({ block: 'center' }); return 'ok';");
      GdkRectangle b = box_of(selector);
      ASSERT_GT(b.width, 0);
      // Inside the border: the box and what is drawn on it, once the view has
      // drawn it (a busy machine may take a while).
      Looks l;
      const std::string picture = (dir / ("controls-" + theme + "-" + (selector + 1) + ".png")).string();
      spin_until([&] {
        spin_for(300ms);
        GdkPixbuf* closed = screenshot();
        gdk_pixbuf_save(closed, picture.c_str(), "png", nullptr, nullptr);
        l = looks_of(closed, b.x + 2, b.y + 2, b.width - 4, b.height - 4);
        g_object_unref(closed);
        return l.best_contrast >= least && (dark ? luminance(l.background) < 0.2 : luminance(l.background) > 0.5);
      }, 20s);
      EXPECT_GE(l.best_contrast, least);
      if (dark) EXPECT_LT(luminance(l.background), 0.2);
      else EXPECT_GT(luminance(l.background), 0.5);
    }
    run_js("document.getElementById('lang-select').scrollIntoView({ block: 'center' }); return 'ok';");
    spin_for(300ms);

    // The list, open under the element, in the same scheme.
    GdkRectangle select = box_of("#lang-select");
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view())), &ox, &oy);
    click_at(GTK_WIDGET(view()), select.x - ox + select.width / 2.0, select.y - oy + select.height / 2.0, 1);
    ASSERT_TRUE(spin_until([&] { return open_list() != nullptr; }, 20s)) << "the list did not open";
    GtkWidget* menu = open_list();
    std::vector<std::string> labels;
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = items; l != nullptr; l = l->next) labels.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)));
    g_list_free(items);
    EXPECT_EQ(labels, (std::vector<std::string>{"Deutsch", "English", "Français", "Español", "Italiano"}));
    GdkWindow* list_window = gtk_widget_get_window(gtk_widget_get_toplevel(menu));
    int lx = 0, ly = 0;
    Looks list;
    spin_until([&] {
      spin_for(300ms);
      GdkPixbuf* open = screenshot();
      gdk_pixbuf_save(open, (dir / ("controls-" + theme + "-open.png")).c_str(), "png", nullptr, nullptr);
      gdk_window_get_origin(list_window, &lx, &ly);
      list = looks_of(open, lx + 2, ly + 2, gdk_window_get_width(list_window) - 4, gdk_window_get_height(list_window) - 4);
      g_object_unref(open);
      return list.best_contrast >= 4.5 && (dark ? luminance(list.background) < 0.2 : luminance(list.background) > 0.5);
    }, 20s);
    EXPECT_GE(list.best_contrast, 4.5);
    if (dark) EXPECT_LT(luminance(list.background), 0.2);
    else EXPECT_GT(luminance(list.background), 0.5);
    EXPECT_GE(ly, select.y + select.height - 2) << "the list opens below the element";

    // Picking an entry sets the element; dismissing the list leaves it.
    const std::string lang = dark ? "English" : "Deutsch";
    items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = items; l != nullptr; l = l->next)
      if (lang == gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)))
        gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), GTK_WIDGET(l->data), TRUE);
    g_list_free(items);
    ASSERT_TRUE(spin_until([&] { return open_list() == nullptr; }, 20s));
    const std::string code = dark ? "en" : "de";
    ASSERT_TRUE(spin_until([&] { return run_js("return document.getElementById('lang-select').value;") == code; }, 20s));
    click_at(GTK_WIDGET(view()), select.x - ox + select.width / 2.0, select.y - oy + select.height / 2.0, 1);
    ASSERT_TRUE(spin_until([&] { return open_list() != nullptr; }, 20s));
    gtk_menu_shell_cancel(GTK_MENU_SHELL(open_list()));
    ASSERT_TRUE(spin_until([&] { return open_list() == nullptr; }, 20s));
    spin_for(300ms);
    EXPECT_EQ(run_js("return document.getElementById('lang-select').value;"), code);
  }
  EXPECT_TRUE(complaints.lines().empty()) << complaints.lines().front();
}

// The real page's questions, answered with keys from the keyboard. Every
// question stops a reflex: Enter declines it as Escape does, and only a
// deliberate click on the button that names the act goes on.
class PageQuestions : public PageControls {
 protected:
  bool dispatch(BridgeCall& call) override {
    calls_.push_back(call.name);
    return PageControls::dispatch(call);
  }
  int count(const std::string& name) const { return static_cast<int>(std::ranges::count(calls_, name)); }
};

TEST_F(PageQuestions, EnterAndEscapeDecline) {
  struct Kind {
    const char* name;
    const char* ask;  // starts the page's own road to the question, after this script's answer
    std::function<int()> done;  // what the question guards: how often it happened
    const char* accept;  // the act's button
  };
  const Kind kinds[] = {
      {"link of a red mail",
       "const m = await import('bjw://app/views/content.js');"
       "setTimeout(() => { window.__q = m.openMailLink({ risk_band: 'Red' }, 'https://example.org/rechnung'); }, 0);",
       [&] { return static_cast<int>(opened_.size()); }, "Link öffnen"},
      {"delete",
       "const m = await import('bjw://app/views/actions.js');"
       "setTimeout(() => { window.__q = m.deleteMail({ account_id: 'a', message_id: '7', subject: 'Rechnung' }); }, 0);",
       [&] { return count("delete_message"); }, "Löschen"},
      {"bulk delete",
       "const m = await import('bjw://app/views/actions.js'); const s = await import('bjw://app/views/mails-state.js');"
       "s.mails.selectedMails.add('a:7'); s.mails.selectedMails.add('a:8');"
       "setTimeout(() => { window.__q = m.bulkDeleteSelected(); }, 0);",
       [&] { return count("delete_messages"); }, "Löschen"},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    for (const KeySym key : {XK_Return, XK_KP_Enter, XK_Escape, XK_VoidSymbol}) {  // the last: OK clicked
      SCOPED_TRACE(XKeysymToString(key));
      const int before = kind.done();
      ASSERT_EQ(run_js(std::string(kind.ask) + "return 'ok';"), "ok");
      GtkWidget* box = nullptr;
      ASSERT_TRUE(spin_until([&] { return (box = shown_message_dialog()) != nullptr && gtk_widget_get_mapped(box); },
                             30s)) << "no question";
      GtkWidget* act = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
      GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
      ASSERT_NE(act, nullptr);
      ASSERT_NE(cancel, nullptr);
      EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(act)), kind.accept);
      EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(cancel)), "Abbrechen");
      EXPECT_TRUE(gtk_widget_has_default(cancel)) << "Cancel is the default";
      if (key == XK_VoidSymbol) gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK)));
      else press_keys(xid_of(box), {key});
      ASSERT_TRUE(spin_until([&] { return shown_message_dialog() == nullptr; }, 30s)) << "the question stays";
      run_js("try { await window.__q; } catch {} return 'ok';");
      EXPECT_EQ(kind.done(), before + (key == XK_VoidSymbol ? 1 : 0));
    }
  }
  EXPECT_EQ(opened_, std::vector<std::string>{"https://example.org/rechnung"});
}

// The page's own question (unsaved settings) keeps its safe answer on Enter too.
TEST_F(PageQuestions, EnterKeepsUnsavedSettings) {
  run_js("document.querySelector('[data-nav=settings]').click();"
         "document.getElementById('whitelist-input').value = 'chef@example.org'; return 'ok';");
  GtkWidget* window = GTK_WIDGET(shell_->window_widget());
  for (const KeySym key : {XK_Return, XK_Escape}) {
    SCOPED_TRACE(XKeysymToString(key));
    press_keys(xid_of(window), {XK_Escape});  // leaving the settings asks
    ASSERT_TRUE(spin_until([&] { return run_js("return String(document.getElementById('unsaved-modal').hidden);") == "false"; }, 30s));
    press_keys(xid_of(window), {key});
    ASSERT_TRUE(spin_until([&] { return run_js("return String(document.getElementById('unsaved-modal').hidden);") == "true"; }, 30s));
    EXPECT_EQ(run_js("return document.querySelector('section.active').dataset.view;"), "settings");
    EXPECT_EQ(run_js("return document.getElementById('whitelist-input').value;"), "chef@example.org");
  }
}

// The desktop's colour scheme from the settings portal, at the page's start
// and when the portal announces a change, while the page has no choice of its own.
class PageDesktopScheme : public PageControls {
 protected:
  PortalStandIn portal_{kPortalPrefersDark};
};

TEST_F(PageDesktopScheme, FollowsThePortal) {
  ASSERT_TRUE(portal_.owns_name());
  auto theme = [&] { return run_js("return document.documentElement.dataset.theme;"); };
  // Earlier tests of this process may have chosen a theme: without one the page asks the desktop.
  run_js("localStorage.removeItem('brenviajunkwarden.theme'); location.reload(); return 'ok';");
  ASSERT_TRUE(spin_until([&] { return page_ready() && run_js("return String(window.__BJW_BRIDGE__ != null);") == "true"; }));
  ASSERT_TRUE(spin_until([&] { return theme() == "dark"; }, 30s)) << theme();
  portal_.set(kPortalPrefersLight);
  EXPECT_TRUE(spin_until([&] { return theme() == "light"; }, 30s)) << theme();
  portal_.set(kPortalPrefersDark);
  EXPECT_TRUE(spin_until([&] { return theme() == "dark"; }, 30s)) << theme();
  EXPECT_EQ(run_js("return String(localStorage.getItem('brenviajunkwarden.theme'));"), "null");
}

}  // namespace
}  // namespace bjw::app
