#include "shell/autostart.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/paths.h"
#include "storage/file_replace.h"

namespace bjw {
namespace {

constexpr const char* kGroup = "Desktop Entry";

struct KeyFileFree {
  void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

std::optional<std::string> owned(gchar* text) {
  if (text == nullptr) return std::nullopt;
  std::string out(text);
  g_free(text);
  return out;
}

// The entry as parsed, or nothing when there is no readable file.
KeyFile load_entry() {
  auto path = autostart_entry_path();
  if (!path) return nullptr;
  KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_file(file.get(), path->c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr)) return nullptr;
  return file;
}

bool boolean_is(GKeyFile* file, const char* key, bool value) {
  GError* error = nullptr;
  const gboolean v = g_key_file_get_boolean(file, kGroup, key, &error);
  if (error != nullptr) {
    g_error_free(error);
    return false;
  }
  return (v != FALSE) == value;
}

Result<void> write_entry(GKeyFile* file) {
  auto path = autostart_entry_path();
  if (!path) return std::unexpected(Error(ErrorCode::autostart_key).with_cause(path.error()));
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected(Error(ErrorCode::autostart_key).with_cause(ec.message()));
  gsize length = 0;
  auto data = owned(g_key_file_to_data(file, &length, nullptr));
  if (!data) return fail(ErrorCode::autostart_not_written);
  if (auto written = replace_file(*path, *data); !written)
    return std::unexpected(Error(ErrorCode::autostart_not_written).with_cause(written.error()));
  return {};
}

void set_exec(GKeyFile* file, const std::filesystem::path& program) {
  g_key_file_set_string(file, kGroup, "Exec", quote_exec_argument(program).c_str());
}

}  // namespace

Result<std::filesystem::path> autostart_entry_path() {
  // The configuration base ($XDG_CONFIG_HOME or ~/.config) is the parent of the program's folder.
  auto dir = platform::config_dir_path();
  if (!dir) return std::unexpected(dir.error());
  return dir->parent_path() / "autostart" / (std::string(platform::app_identifier) + ".desktop");
}

Result<std::filesystem::path> running_program_path() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return exe;
}

std::string quote_exec_argument(const std::filesystem::path& path) {
  std::string out = "\"";
  for (const char c : path.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

std::optional<std::string> exec_program(std::string_view exec) {
  // GLib splits Exec values the same way when it starts a desktop entry.
  const std::string text(exec);
  gchar** argv = nullptr;
  gint argc = 0;
  if (!g_shell_parse_argv(text.c_str(), &argc, &argv, nullptr)) return std::nullopt;
  std::optional<std::string> first;
  if (argc > 0) {
    std::string arg = argv[0];
    std::string decoded;
    for (std::size_t i = 0; i < arg.size(); ++i) {
      decoded += arg[i];
      if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
    }
    first = std::move(decoded);
  }
  g_strfreev(argv);
  return first;
}

std::optional<std::string> read_run_entry(std::string_view /*name*/) {
  KeyFile file = load_entry();
  if (!file) return std::nullopt;
  return owned(g_key_file_get_string(file.get(), kGroup, "Exec", nullptr));
}

AutostartState read_autostart_state(std::string_view /*name*/) {
  KeyFile file = load_entry();
  if (!file) return AutostartState::Missing;
  auto exec = owned(g_key_file_get_string(file.get(), kGroup, "Exec", nullptr));
  if (!exec) return AutostartState::Missing;
  if (boolean_is(file.get(), "Hidden", true) || boolean_is(file.get(), "X-GNOME-Autostart-enabled", false))
    return AutostartState::DisabledInWindows;
  return AutostartState::Active;
}

Result<bool> ensure_autostart_entry(std::string_view name, const std::filesystem::path& program) {
  KeyFile file = load_entry();
  if (file) {
    if (auto exec = owned(g_key_file_get_string(file.get(), kGroup, "Exec", nullptr))) {
      if (auto path = exec_program(*exec)) {
        std::error_code ec;
        if (!path->empty() && std::filesystem::is_regular_file(*path, ec)) return false;
      }
    }
  } else {  // no entry, or one GLib cannot read: a fresh one
    file.reset(g_key_file_new());
    g_key_file_set_string(file.get(), kGroup, "Type", "Application");
    g_key_file_set_string(file.get(), kGroup, "Name", std::string(name).c_str());
  }
  set_exec(file.get(), program);
  if (auto written = write_entry(file.get()); !written) return std::unexpected(written.error());
  return true;
}

Result<void> enable_autostart_entry(std::string_view name, const std::filesystem::path& program) {
  KeyFile file(g_key_file_new());
  g_key_file_set_string(file.get(), kGroup, "Type", "Application");
  g_key_file_set_string(file.get(), kGroup, "Name", std::string(name).c_str());
  set_exec(file.get(), program);
  return write_entry(file.get());
}

Result<void> disable_autostart_entry() {
  auto path = autostart_entry_path();
  if (!path) return std::unexpected(path.error());
  if (::unlink(path->c_str()) != 0 && errno != ENOENT)
    return std::unexpected(Error(ErrorCode::autostart_not_removed).with_cause(std::strerror(errno)));
  return {};
}

}  // namespace bjw
