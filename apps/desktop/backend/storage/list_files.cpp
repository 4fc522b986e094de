/*
 * Loads three record lists at start and saves them later, each through one shared template driven
 * by a ListFileSpec. A load tries the encrypted file first, sorts a failure by its kind and, when
 * that file is absent, moves the plain JSON file over. Loads and saves meet in the hold mark of
 * StorageContext: a load that leaves a doubtful file in place sets it, and save_list then refuses
 * that path. So a list has to be loaded before its first save.
 */
#include "storage/list_files.h"

#include <sodium.h>

#include "platform/file_ops.h"
#include "runtime/module_log.h"
#include "storage/secure_store.h"
#include "storage/settings_store.h"

namespace bjw {
namespace {

using platform::Presence;

template <class T>
std::vector<T> load_list_file(StorageContext& ctx, const ListFileSpec& spec) {
  auto log = module_logger(std::string(kListFilesLogTarget));
  auto dir = ensure_config_dir(ctx);
  if (!dir) {
    log->warn("Pfad fuer {} konnte nicht ermittelt werden: {}", spec.display_name, dir.error().message);
    return {};
  }
  const auto path = *dir / spec.file_name;
  const auto legacy = *dir / spec.legacy_name;
  auto loaded = load_encrypted_json<std::vector<T>>(ctx.keys(), path, spec.label);
  // The outer value says the load worked, the inner one that the file exists. An encrypted file
  // holding an empty list also ends here, so an old plain file cannot bring entries back that were
  // since removed.
  if (loaded && *loaded) {
    ctx.release_file(path);
    // A plain file can remain when an earlier move ended between the encrypted save and the
    // deletion. The encrypted file wins at each start, so the plain one is no longer needed.
    if (auto p = platform::query_presence(legacy); p && *p == Presence::Present) remove_old_plain_file(legacy);
    return std::move(**loaded);
  }
  if (!loaded && loaded.error().kind == SecureStoreError::Kind::ReadFailed) {
    // An I/O error says nothing about the content: keep the file, do not overwrite it.
    log->error("{}: Datei {} konnte nicht gelesen werden, sie bleibt unveraendert: {}", spec.display_name,
               path.string(), loaded.error().cause.message);
    ctx.hold_file(path);
    return {};
  }
  // Without the key nothing is known about the content. The hold keeps the empty list of this run
  // from being written over entries that a later start may be able to decrypt.
  if (!loaded && loaded.error().kind == SecureStoreError::Kind::KeyUnavailable) {
    log->warn("{}: Datenschluessel nicht verfuegbar, Liste startet leer: {}", spec.display_name,
              loaded.error().cause.message);
    ctx.hold_file(path);
    return {};
  }
  // Only Unreadable is left here. Once the file is moved away its name is free and saves may
  // create a new one; if the move fails, the path is held instead.
  if (!loaded) {
    const auto& cause = loaded.error().cause.message;
    if (auto moved = set_aside_unreadable_file(path, ctx.clock())) {
      log->error("{}: Datei {} nicht entschluesselbar, beiseite geschoben nach {}: {}", spec.display_name,
                 path.string(), moved->string(), cause);
    } else {
      log->error("{}: Datei {} nicht entschluesselbar: {}", spec.display_name, path.string(), cause);
      ctx.hold_file(path);
    }
    return {};
  }

  // No encrypted file: move an old plain file over.
  auto presence = platform::query_presence(legacy);
  if (presence && *presence == Presence::Absent) return {};
  // The empty Error is only a placeholder for the case that the query worked; the next block then
  // overwrites it with the parsed list or the read error.
  Result<std::vector<T>> plain = std::unexpected(presence ? Error() : presence.error());
  if (presence) {
    auto text = platform::read_whole_file(legacy);
    plain = text ? from_json<std::vector<T>>(*text) : std::unexpected(text.error());
    // The wipe comes after from_json, which still needs the text, and clears the decrypted-size
    // buffer of plain JSON before it is freed.
    if (text) sodium_memzero(text->data(), text->capacity());
  } else {
    // Cannot tell whether it is there: keep this run from writing an
    // encrypted file that would win over it at the next start.
    ctx.hold_file(path);
  }
  if (!plain) {
    log->warn("{}: alte Datei {} ist ungueltig: {}", spec.display_name, legacy.string(), plain.error().message);
    return {};
  }
  // Hands the old list to the caller although the move failed, and leaves the plain file where it
  // is. It empties `plain`, so its result must be returned at once.
  auto failed = [&](const Error& e) {
    log->warn("{}: Migration auf verschluesselte Speicherung fehlgeschlagen: {}", spec.display_name, e.message);
    return std::move(*plain);
  };
  if (auto saved = save_encrypted_json(ctx.keys(), path, spec.label, *plain); !saved) return failed(saved.error());
  // Reads the new file back before the plain one is destroyed. The number of entries is compared:
  // 12 in the old file and 11 read back count as a failed move.
  auto check = load_encrypted_json<std::vector<T>>(ctx.keys(), path, spec.label);
  if (!check || !*check || (*check)->size() != plain->size())
    return failed(Error(ErrorCode::check_read_failed));
  remove_old_plain_file(legacy);
  log->info("{}: auf verschluesselte Speicherung umgestellt", spec.display_name);
  return std::move(*plain);
}

// Holds the file's save lock while `copy` takes the list and the save runs.
template <class T, class Copy>
Result<void> save_list(StorageContext& ctx, const ListFileSpec& spec, Copy&& copy) {
  auto dir = ensure_config_dir(ctx);
  if (!dir) return std::unexpected(dir.error());
  const auto path = *dir / spec.file_name;
  if (ctx.is_held(path))
    return fail(ErrorCode::file_held, {path.string()});
  std::lock_guard lock(save_lock_for(path));
  // The `_locked` form is required: save_encrypted_text would take the same non-recursive mutex a
  // second time on this thread.
  return save_encrypted_text_locked(ctx.keys(), path, spec.label, [&] {
    const std::vector<T>& list = copy();
    return Result<WipedText>(WipedText(to_json(list)));
  });
}

template <class T>
Result<void> write_list(StorageContext& ctx, const ListFileSpec& spec, const std::vector<T>& list) {
  return save_list<T>(ctx, spec, [&]() -> const std::vector<T>& { return list; });
}

template <class T>
Result<void> save_from_state(StorageContext& ctx, const ListFileSpec& spec, const Guarded<std::vector<T>>& field) {
  // Lives outside the lambda because save_list reads it through the returned reference. Copying
  // inside the lambda matters too: a copy of 4 entries taken before waiting for the lock could be
  // written after another thread's save of 5.
  std::vector<T> copy;
  return save_list<T>(ctx, spec, [&]() -> const std::vector<T>& {
    copy = field.copy();
    return copy;
  });
}

}  // namespace

std::vector<FindingRecord> load_findings_list(StorageContext& ctx) {
  return load_list_file<FindingRecord>(ctx, kFindingsFile);
}
std::vector<LearnedSpamEntry> load_learned_spam_list(StorageContext& ctx) {
  return load_list_file<LearnedSpamEntry>(ctx, kLearnedSpamFile);
}
std::vector<LearnedCleanEntry> load_learned_clean_list(StorageContext& ctx) {
  return load_list_file<LearnedCleanEntry>(ctx, kLearnedCleanFile);
}

Result<void> write_findings_list(StorageContext& ctx, const std::vector<FindingRecord>& list) {
  return write_list(ctx, kFindingsFile, list);
}
Result<void> write_learned_spam_list(StorageContext& ctx, const std::vector<LearnedSpamEntry>& list) {
  return write_list(ctx, kLearnedSpamFile, list);
}
Result<void> write_learned_clean_list(StorageContext& ctx, const std::vector<LearnedCleanEntry>& list) {
  return write_list(ctx, kLearnedCleanFile, list);
}

void save_findings(StorageContext& ctx, const AppState& state) {
  if (auto saved = save_from_state(ctx, kFindingsFile, state.findings); !saved)
    module_logger(std::string(kListFilesLogTarget))->warn("Funde-Liste konnte nicht gespeichert werden: {}", saved.error().message);
}
// Unlike save_findings, the learned lists pass a failed save on to the caller and log nothing
// here.
Result<void> save_learned_spam(StorageContext& ctx, const AppState& state) {
  return save_from_state(ctx, kLearnedSpamFile, state.learned_spam);
}
Result<void> save_learned_clean(StorageContext& ctx, const AppState& state) {
  return save_from_state(ctx, kLearnedCleanFile, state.learned_clean);
}

}  // namespace bjw
