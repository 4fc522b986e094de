#include "run.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/app_folders_linux.h"
#include "backup/backup_app.h"
#include "commands/command_env.h"
#include "commands/hardware_probe.h"
#include "commands/dispatch.h"
#include "context/app_context.h"
#include "context/page_assets.h"
#include "gtk_shell.h"
#include "platform/credential_store.h"
#include "platform/crash_dumps.h"
#include "platform/paths.h"
#include "runtime/task.h"
#include "handle/mail_access.h"
#include "scan/polling.h"
#include "scan/scan_account.h"
#include "handle/app_handle.h"
#include "shell/autostart.h"
#include "shell/shell_log.h"
#include "shell/single_instance.h"
#include "shell/startup_env.h"
#include "shell/tray_icon.h"
#include "shell/tray_menu.h"
#include "stage2/engine_readiness.h"
#include "stage2/engine_services.h"
#include "storage/list_files.h"
#include "storage/startup.h"
#include "update/update_check.h"
#include "update/update_scheduler.h"

namespace bjw::app {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Everything set-up builds; lives until the process ends.
// The state, built in place (it cannot move).
struct StateHolder {
  AppState state;
};

// The shell, once set-up has built it: a second start reaches it from the socket thread.
std::atomic<GtkShell*> g_shell{nullptr};

struct Program {
  std::vector<std::string> args;  // as started, for the restart after an update
  std::unique_ptr<platform::CredentialStore> credentials;
  std::unique_ptr<StorageContext> storage;
  std::unique_ptr<StateHolder> held;
  AppState* state = nullptr;
  std::unique_ptr<GtkShell> shell;
  std::shared_ptr<AppHandle> app;
  platform::XdgAppFolders folders;
  std::unique_ptr<BlockingPool> pool;
  std::unique_ptr<HardwareProbe> probe;
  std::unique_ptr<CommandEnv> commands;
  Task tray_images;
  Task model_reload;
};

}  // namespace

bool dispatch_bridge_call(CommandEnv& env, BridgeCall& bridge) {
  Call call;
  call.name = bridge.name;
  call.bytes_payload = bridge.bytes.has_value();
  if (!call.bytes_payload) call.args = nlohmann::json::parse(bridge.args_json, nullptr, false);
  if (call.args.is_discarded()) call.args = nullptr;
  call.answer = CallAnswer([answer = bridge.answer](bool ok, std::string text) {
    if (ok) answer(std::move(text));
    else answer(std::unexpected(std::move(text)));
  });
  call.window = std::string(context::kMainWindowLabel);
  return dispatch_command(env, call);
}

namespace {

// The program's discovery: the process's memory, the real start, and the
// folders an installed server sits in.
LemonadeDiscovery program_discovery() { return LemonadeDiscovery::real(platform::lemonade_server_folders()); }

}  // namespace

BackEnd build_back_end(BackEndParts parts) {
  const HardwareProbe& probe = parts.probe;
  std::function<HardwareInfoDto()> detect_hardware = [&probe] { return probe.detect_hardware(); };
  auto engines = real_engine_services(parts.folders, parts.pool, program_discovery(), detect_hardware);
  auto last_check = std::make_shared<std::atomic<std::uint64_t>>(0);  // one per process: never, at start
  AppHandle::AfterScan after_scan = [update = parts.update, last_check](AppHandle& app) {
    if (auto shared = app.weak_from_this().lock())
      (void)spawn_update_check_after_scan(shared, update, *last_check);
  };
  BackEnd built;
  built.app = std::make_shared<AppHandle>(parts.state, parts.storage, parts.events, parts.tray, std::move(parts.clock),
                                          std::move(parts.mail), std::move(engines), std::move(after_scan));
  auto backup = std::make_shared<BackupApp>(built.app, parts.shell, parts.pool,
                                            [app = built.app, update = parts.update] {
                                              restart_update_scheduler(app, update);
                                            },
                                            platform::documents_dir_path);
  built.commands = std::make_unique<CommandEnv>(*built.app, parts.shell, parts.folders, parts.pool,
                                                program_discovery(), std::move(detect_hardware),
                                                DownloadServices::real(), ReleaseListing::real(), std::move(parts.update),
                                                std::move(backup));
  return built;
}

namespace {

// The built-in context: its checks abort on a bad constant.
void* generate_context(void* result) {
  try {
    (void)context::app_version();
    *static_cast<bool*>(result) = !context::page_asset_paths().empty();
  } catch (...) {
    *static_cast<bool*>(result) = false;
  }
  return nullptr;
}

void call_generate_context() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  bool built = false;
  if (pthread_create(&thread, &attr, generate_context, &built) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!built) {
    std::fputs("Der Anwendungskontext konnte nicht erstellt werden\n", stderr);
    std::_Exit(101);
  }
}

void check_autostart(AppState& state) {
  if (!state.autostart.copy()) return;
  auto program = running_program_path();
  if (!program) {
    shell_log()->warn("Pfad der Programmdatei unbekannt, Autostart nicht geprueft: {}", program.error().message);
    return;
  }
  auto repaired = ensure_autostart_entry(context::kProductName, *program);
  if (!repaired)
    shell_log()->warn("Autostart-Eintrag konnte nicht wiederhergestellt werden: {}", repaired.error().message);
  else if (*repaired)
    shell_log()->info("Autostart-Eintrag fehlte im Autostart-Ordner und wurde wiederhergestellt");
}

Result<void> setup_app(Program& p) {
  p.credentials = platform::make_system_credential_store();
  p.storage = StorageContext::real(*p.credentials);
  AppStateInit settings = load_config_and_accounts(*p.storage);
  if (settings.accounts.empty())
    shell_log()->info("Keine Konten konfiguriert - Polling startet erst nach der Einrichtung");
  auto findings = load_findings_list(*p.storage);
  auto spam = load_learned_spam_list(*p.storage);
  auto clean = load_learned_clean_list(*p.storage);
  p.held.reset(new StateHolder{
      build_app_state(std::move(settings), std::move(findings), std::move(spam), std::move(clean))});
  p.state = &p.held->state;
  check_autostart(*p.state);

  auto runtime_dir = instance_runtime_dir();
  ShellOptions options;
  options.dispatch = [&p](BridgeCall& bridge) { return dispatch_bridge_call(*p.commands, bridge); };
  options.config_dir = [storage = p.storage.get()]() -> std::optional<std::filesystem::path> {
    auto dir = ensure_config_dir(*storage);
    return dir ? std::optional(*dir) : std::nullopt;
  };
  options.image_dir = (runtime_dir ? *runtime_dir : std::filesystem::temp_directory_path()) / "icons";
  options.program_path = running_program_path().value_or(std::filesystem::path());
  options.start_manual_scan = [&p] {
    run_detached([app = p.app] { (void)scan_all_accounts(*app, StopToken{}); });
  };
  options.mark_findings_seen = [&p] {
    run_detached(
        [app = p.app] { mark_findings_seen(app->state, [&] { save_findings(app->storage, app->state); }); });
  };
  options.quit = [] { gtk_main_quit(); };
  const Lang lang = p.state->language.copy();
  p.shell = std::make_unique<GtkShell>(std::move(options), p.state, lang);
  g_shell = p.shell.get();
  p.pool = std::make_unique<BlockingPool>(4, 64);
  p.probe = std::make_unique<HardwareProbe>(*p.pool);
  BackEnd back_end = build_back_end({.state = *p.state,
                                     .storage = *p.storage,
                                     .events = *p.shell,
                                     .tray = *p.shell,
                                     .shell = *p.shell,
                                     .clock = real_clock(),
                                     .mail = real_mail_access(),
                                     .folders = p.folders,
                                     .pool = *p.pool,
                                     .probe = *p.probe,
                                     .update = make_update_service(platform::updater_config_from_build(p.args))});
  p.app = std::move(back_end.app);
  p.commands = std::move(back_end.commands);

  if (auto tray = p.shell->build_tray(lang); !tray) return tray;
  p.tray_images = Task::spawn("tray-images", [state = p.state, shell = p.shell.get()](const StopToken& stop) {
    run_tray_icon_updater(*state, stop, [shell](int image) { on_main_loop([shell, image] { shell->set_tray_image(image); }); });
  });
  if (auto window = p.shell->create_main_window(); !window) {
    std::fprintf(stderr, "%s\n", window.error().message.c_str());
    std::_Exit(1);
  }
  // The selected model loads in the background; the window does not wait for it.
  p.model_reload = Task::spawn("stage2-model-reload",
                               [app = p.app](const StopToken& stop) { reload_stage2_model_task(*app, stop); });
  restart_polling(p.app);
  start_update_scheduler_task(p.app, p.commands->update);
  return {};
}

}  // namespace

void run(int argc, char** argv) {
  // A write to a peer that has gone (a socket, a pipe) fails with EPIPE instead
  // of ending the program; the processes it starts get the default back.
  ::signal(SIGPIPE, SIG_IGN);
  // Before any thread starts and before the .env file is read: only the real
  // environment keeps crash dumps on, and the program says so at every start.
  const auto dumps = platform::keep_memory_out_of_crash_dumps();
  if (dumps && !*dumps) std::fprintf(stderr, "%s\n", crash_dumps_kept_text().c_str());
  const std::vector<std::string> ignored = load_dotenv(".env");
  setup_logging();
  if (!dumps) shell_log()->warn("{}", dumps.error().message);
  keep_program_variables_private();  // before GTK, WebKit or any other thread starts
  for (const std::string& name : ignored) shell_log()->warn("{}", dotenv_ignored_text(name));
  call_generate_context();

  // One instance per user: a second start hands over its folder and arguments.
  if (auto dir = instance_runtime_dir()) {
    std::vector<std::string> args(argv, argv + argc);
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    auto role = claim_single_instance(*dir, encode_instance_message(cwd, args), [](InstanceMessage message) {
      shell_log()->info("Zweiter Programmstart aus {} mit {} Argumenten; diese Instanz laeuft weiter",
                        message.cwd, message.args.size());
      on_main_loop([] {
        if (GtkShell* shell = g_shell.load()) shell->second_start();
      });
    });
    if (role && *role == InstanceRole::second) std::_Exit(0);
    if (!role) shell_log()->warn("Einzelinstanz nicht pruefbar: {}", role.error().message);
  }

  // The program's name for the desktop, whatever path or link started it: the window's
  // WM_CLASS instance and its Wayland app id, which the desktop entry's StartupWMClass names.
  g_set_prgname("brenvia-junkwarden");
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("BrenviaJunkwarden braucht eine grafische Sitzung (DISPLAY oder WAYLAND_DISPLAY ist nicht nutzbar)\n",
               stderr);
    std::_Exit(1);
  }
  static Program program;
  program.args.assign(argv, argv + argc);
  if (auto ready = setup_app(program); !ready) {
    std::fprintf(stderr, "Start fehlgeschlagen: %s\n", ready.error().message.c_str());
    std::_Exit(1);
  }
  gtk_main();
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace bjw::app
