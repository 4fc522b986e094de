#pragma once
// The findings list and the two learned lists in their encrypted files
// (`findings.dat`, `learned_spam.dat`, `learned_clean.dat` in the
// configuration folder), with the one-time move of the older plain JSON files.
//
// Loading runs once per list at start and never fails: every problem is
// logged (target `account_store`) and the list starts empty or with the old
// plain list. A list that started empty while its encrypted file stayed in
// place (data key unavailable, file not set aside) is not saved in this
// process: the writers refuse, so a file that may still be good is kept.
//
// Writers take the file's save lock for the whole save; the `save_*` forms take
// the copy of the live list under its state lock only after that, so the last
// save always writes the newest list. No state lock is held during file work.
#include <filesystem>
#include <string_view>
#include <vector>

#include "records/finding_record.h"
#include "records/learned.h"
#include "storage/state.h"
#include "storage/storage_context.h"

namespace bjw {

// The log target of the list files' loads and of the findings save.
inline constexpr std::string_view kListFilesLogTarget = "account_store";

struct ListFileSpec {
  std::string_view file_name;
  std::string_view legacy_name;
  std::string_view label;
  std::string_view display_name;  // in log lines only
};

inline constexpr ListFileSpec kFindingsFile{"findings.dat", "findings.json", "findings", "Funde-Liste"};
inline constexpr ListFileSpec kLearnedSpamFile{"learned_spam.dat", "learned_spam.json", "learned_spam",
                                               "Spam-Lernliste"};
inline constexpr ListFileSpec kLearnedCleanFile{"learned_clean.dat", "learned_clean.json", "learned_clean",
                                                "Sauber-Lernliste"};

std::vector<FindingRecord> load_findings_list(StorageContext& ctx);
std::vector<LearnedSpamEntry> load_learned_spam_list(StorageContext& ctx);
std::vector<LearnedCleanEntry> load_learned_clean_list(StorageContext& ctx);

// The error of `ensure_config_dir` or of the encrypted save, unchanged; or the
// refusal of a held file.
Result<void> write_findings_list(StorageContext& ctx, const std::vector<FindingRecord>& list);
Result<void> write_learned_spam_list(StorageContext& ctx, const std::vector<LearnedSpamEntry>& list);
Result<void> write_learned_clean_list(StorageContext& ctx, const std::vector<LearnedCleanEntry>& list);

// Saves the live list of the state: save lock first, then the copy.
// The findings save is the one every caller uses after a change of the list:
// a failure is logged (warn, kListFilesLogTarget: "Funde-Liste konnte nicht
// gespeichert werden: …") and never returned; the list in memory does not
// change.
void save_findings(StorageContext& ctx, const AppState& state);
Result<void> save_learned_spam(StorageContext& ctx, const AppState& state);
Result<void> save_learned_clean(StorageContext& ctx, const AppState& state);

}  // namespace bjw
