#pragma once
// The step that the scan and the rescan share once a batch is fetched: rate
// it and make the outcome known (findings list, file, page, tray, stage 2).
// Runs on the calling task's thread.
#include <functional>
#include <vector>

#include "handle/app_handle.h"
#include "rating/batch_rating.h"
#include "runtime/stop.h"

namespace bjw {

// Makes the scan context (readying the stage-2 engine through
// reload_lemonade_model_for_scan), rates `messages` (scan_messages), then in
// this order: merges the records into the findings list (copies made before
// the lock), saves it, runs `after_save` (the scan stores its watermark there,
// before stage 2 can run out of time), emits "findings-updated" with the
// batch's records, hands the tray its counts and runs the stage-2 candidates
// (run_stage2_road: one more save and event per candidate). An empty batch
// saves and emits nothing. `on_rated` hears the count rated so far while the
// batch is rated (scan_messages). The batch's counts. A stop unwinds with Abandoned.
ScanCounts rate_and_publish(AppHandle& app, const MailAccount& account, const std::vector<MailMessage>& messages,
                            const StopToken& stop, const std::function<void()>& after_save = {},
                            const std::function<void(std::size_t rated)>& on_rated = {});

}  // namespace bjw
