#pragma once
// The block-list source commands. The list lives in the settings file and in
// the application state; every change is written to the file first (under
// the settings write lock) and made in memory only after the write worked,
// so a failed write leaves both as they were. Blocking; any thread.
#include <memory>
#include <string>
#include <vector>

#include "heuristics/blocklist_checker.h"
#include "records/blocklist_source.h"
#include "records/command_results.h"
#include "runtime/blocking_pool.h"
#include "handle/app_handle.h"

namespace bjw {

std::vector<BlocklistSourceDto> list_blocklist_sources(const AppState& state);

// Name and zone trimmed of white space ("Name und Zone/Domain dürfen nicht
// leer sein." when either is empty, tested before the kind); a new random
// UUID as id; switched off. Answers the stored source.
Result<BlocklistSourceDto> add_blocklist_source(AppHandle& app, const BlocklistSourceInput& input);

// The first source with `id` gets the new name and kind; id and `enabled`
// stay. An unknown id changes nothing: "Quelle nicht gefunden" (also for the
// removal and the switch).
Result<void> update_blocklist_source(AppHandle& app, const std::string& id, const BlocklistSourceInput& input);
Result<void> remove_blocklist_source(AppHandle& app, const std::string& id);
Result<void> set_blocklist_source_enabled(AppHandle& app, const std::string& id, bool enabled);

// The probes a test asks (RFC 5782, section 5): the test point an IP list must
// list, and the address it must not; the name a domain list must list, and the
// one it must not.
inline constexpr std::string_view kIpListProbe = "127.0.0.2";
inline constexpr std::string_view kIpListNeverListed = "127.0.0.1";
inline constexpr std::string_view kDomainListProbe = "TEST";
inline constexpr std::string_view kDomainListNeverListed = "INVALID";

// Asks the source (switched on or not) about its probe, and a list that lists
// it about the entry it must not list, through the shared look-up (`lookup`,
// the process's when null), and answers the verdict as a German text. The
// look-ups run on `pool` when one is given, else on the calling thread; each
// blocks for about 3 s at most. Fails only with
// "Unbekannte Quelle." and "Test abgebrochen: {}" (the pool refused the job
// or the job failed).
Result<BlocklistTestResultDto> test_blocklist_source(const AppState& state, const std::string& id,
                                                     BlockingPool* pool = nullptr,
                                                     std::shared_ptr<DnsblLookup> lookup = nullptr);

}  // namespace bjw
