// A restore from a backup file, as the settings page runs it: the preview of
// the file and then the apply of the file it described (its hash given),
// over a fresh configuration folder with fake credential store, clock, mail
// and shell. The input is the file's plain text (an older plain export as it
// stands); an input of up to 64 KiB is also sealed with a passphrase (cheap
// key costs) and restored from the encrypted file. Every row goes through the
// commands' checks (storage/field_limits.h) on the way.
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "backup/backup_app.h"
#include "backup/backup_import.h"
#include "handle/events.h"
#include "handle/mail_access.h"
#include "platform/credential_store_fake.h"
#include "scan/polling.h"
#include "shell/app_shell.h"
#include "storage/state.h"
#include "storage/storage_context.h"

namespace {

using namespace bjw;

constexpr std::string_view kPassphrase = "fuzz-passphrase";

// Polling of restored accounts may start; it finds no server.
class NoMail final : public MailAccess {
 public:
  Result<ImapNewMail> imap_fetch_new_headers(const MailServerConfig&, std::optional<std::uint32_t>, std::size_t,
                                             std::stop_token) override {
    return fail(ErrorCode::mail_stopped);
  }
  Result<std::set<std::string>> imap_existing_uids(const MailServerConfig&, std::stop_token) override {
    return fail(ErrorCode::mail_stopped);
  }
  Result<Pop3NewMail> pop3_fetch_new_headers(const MailServerConfig&, const std::unordered_set<std::string>&,
                                             std::size_t, std::stop_token) override {
    return fail(ErrorCode::mail_stopped);
  }
  Result<std::set<std::string>> pop3_existing_uidls(const MailServerConfig&, std::stop_token) override {
    return fail(ErrorCode::mail_stopped);
  }
};

struct Restore {
  explicit Restore(std::filesystem::path dir) : dir(std::move(dir)) {
    std::filesystem::create_directories(this->dir / "config");
    handle = std::make_shared<AppHandle>(state, storage, events, tray, clock, std::make_shared<NoMail>());
    app = std::make_unique<BackupApp>(handle, shell, pool, nullptr,
                                      [this] { return Result<std::filesystem::path>(this->dir); });
    app->kdf = {8, 1, 1};
  }
  ~Restore() {
    for (auto& ended : stop_polling(*handle)) ended.wait();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  void preview_and_apply(const std::string& path, bool encrypted) {
    const auto passphrase = [&] {
      return encrypted ? std::optional<platform::SecretText>(platform::SecretText(std::string(kPassphrase)))
                       : std::nullopt;
    };
    Result<BackupPreviewDto> preview = preview_backup_file(*app, path, passphrase());
    if (!preview) return;
    (void)import_settings_from_path(*app, path, passphrase(), preview->file_hash);
  }

  std::filesystem::path dir;
  platform::FakeCredentialStore creds;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  StorageContext storage{creds, [this] { return Result<std::filesystem::path>(dir / "config"); }, clock};
  RecordingEventSink events;
  RecordingTraySink tray;
  FakeAppShell shell;
  BlockingPool pool{1, 4};
  AppState state{AppStateInit{}};
  std::shared_ptr<AppHandle> handle;
  std::unique_ptr<BackupApp> app;
};

// The stores sync every file they replace: on tmpfs that costs nothing, and a
// run over the seeds takes a third of the time.
std::filesystem::path scratch_dir() {
  std::error_code ignored;
  if (std::filesystem::is_directory("/dev/shm", ignored)) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// The modules' warnings about broken input would flood the fuzzer's output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view plain(reinterpret_cast<const char*>(data), size);
  static const std::filesystem::path base = scratch_dir() / ("bjw-fuzz-restore-" + std::to_string(::getpid()));
  const auto restore_from = [&](std::string_view file_bytes, bool encrypted) {
    Restore restore(base);
    const std::filesystem::path file = base / "backup.bjwbak";
    write_file(file, file_bytes);
    restore.preview_and_apply(file.string(), encrypted);
  };
  restore_from(plain, false);
  if (size <= 64 * 1024) {
    auto sealed = encrypt_backup_with_params(plain, kPassphrase, {8, 1, 1});
    if (sealed) restore_from(*sealed, true);
  }
  return 0;
}
