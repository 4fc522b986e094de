#pragma once
// What the backup commands need of the running application, in one handle:
// the application handle (state, stores, clock; the polling restart and the
// findings save), the native shell (tray texts, log-in start entry), the blocking pool
// for the key derivations, the update scheduler's restart, the Documents
// folder, and the cost of new backups. One per process; tests make their own
// with cheap costs and temporary folders. It must outlive every command call.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <exception>
#include <memory>
#include <type_traits>

#include "backup/backup_file.h"
#include "records/error.h"
#include "runtime/blocking_pool.h"
#include "handle/app_handle.h"
#include "shell/app_shell.h"

namespace bjw {

// Backup files larger than this are neither read nor written: the record is
// bounded (500 findings) but the learned lists are not, and a file is held
// in memory whole, several times over during an import.
inline constexpr std::uint64_t kMaxBackupFileBytes = std::uint64_t{256} << 20;

struct BackupApp {
  // The Documents folder is given, the program's real one or a test's own.
  BackupApp(std::shared_ptr<AppHandle> handle, AppShell& shell, BlockingPool& pool,
            std::function<void()> restart_update_scheduler,
            std::function<Result<std::filesystem::path>()> documents_dir)
      : handle(std::move(handle)),
        shell(shell),
        pool(pool),
        restart_update_scheduler(std::move(restart_update_scheduler)),
        documents_dir(std::move(documents_dir)) {}

  std::shared_ptr<AppHandle> handle;
  AppShell& shell;
  BlockingPool& pool;
  // Aborts the running update scheduler and starts a new one that reads the
  // restored interval. Empty: there is no scheduler (nothing to restart).
  std::function<void()> restart_update_scheduler;
  std::function<Result<std::filesystem::path>()> documents_dir;
  BackupKdfParams kdf = DEFAULT_KDF_PARAMS;
  // Test seam: runs on the written temporary file before it is verified.
  std::function<void(const std::filesystem::path& temp)> before_verify;

  AppState& state() const { return handle->state; }
  StorageContext& storage() const { return handle->storage; }
};

// Runs `job` on the pool and waits for it. The error is the runtime's
// description of a job that could not be queued, was dropped or threw.
template <class F>
Result<std::invoke_result_t<F>> run_on_pool(BlockingPool& pool, F job) {
  auto future = pool.submit(std::move(job));
  if (!future) return std::unexpected(future.error());
  try {
    return future->get();
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail(ErrorCode::unknown_error);
  }
}

}  // namespace bjw
