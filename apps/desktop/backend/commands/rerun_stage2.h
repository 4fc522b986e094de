#pragma once
// Forcing the language model's opinion on one stored message: the whole
// message is fetched again and the scan's stage-2 finish
// (finish_stage2_record) runs on the stored record, whatever its score and
// sender, which then gets the new rating. Blocking (fetch, model); call from
// a command task.
#include <string>

#include "commands/full_message.h"
#include "records/error.h"
#include "runtime/stop.h"
#include "handle/app_handle.h"

namespace bjw {

// Replaces the stored record's body, learned-clean, `local_llm` and
// sender-trust reports, `ai_correction`, `auto_learned`, score and band, then
// saves, sends "findings-updated" with the one record and recounts the tray.
// The verdict and the seen flag are those the record holds when the result
// is written back (a verdict given meanwhile stays); a record deleted
// meanwhile stays deleted. An AI correction of an authenticated sender
// confirms its domain as harmless (learn_ai_correction). Errors, the list untouched: no_model_loaded,
// model_load_failed (the load's error as its cause) or lemonade_backend_update_required, model_engine_mismatch,
// account_not_found, mail_not_found, the fetch's and the model's errors.
Result<void> rerun_stage2_check(AppHandle& app, const Uuid& account_id, const std::string& message_id,
                                const StopToken& stop = {},
                                const FullMessageFetch& fetch = real_full_message_fetch());

}  // namespace bjw
