#pragma once
// The command list_models: the models the AI engine panel offers, one row
// each: the local server's usable models (unless the engine mode is
// "embedded"), the five catalogue models with their download or LM Studio
// state and LM Studio's other GGUF files (unless the mode is "lemonade"), each
// rated for this machine, at most one recommended. The folders, the hardware
// and the server come from the application's engine services. Built anew on
// every call; blocking (server requests, folder scans); thread-safe.
#include <vector>

#include "records/ai_records.h"
#include "records/error.h"
#include "runtime/stop.h"
#include "handle/app_handle.h"
#include "text/texts.h"

namespace bjw {

// Fails only when the models folder cannot be determined (its text and
// cause). A failed server model list is logged as a warning and leaves the
// other rows; every other server failure is silent.
Result<std::vector<ModelEntryDto>> list_models(AppHandle& app, const StopToken& stop);

// The source texts of a catalogue row in `language` (German for any index
// outside 1 to 4).
std::string_view own_download_source(Lang language);
std::string_view lmstudio_copy_source(Lang language);

// Marks the best "lemonade" row scoring at least 55 recommended: the higher
// score, then available before unavailable, then the later row.
void recommend_best_server_row(std::vector<ModelEntryDto>& rows);
// Stable: recommended first, then by score from high to low, then available
// rows before unavailable ones.
void sort_model_rows(std::vector<ModelEntryDto>& rows);

}  // namespace bjw
