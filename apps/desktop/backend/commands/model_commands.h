#pragma once
// The model commands of the AI engine panel: select_model makes a model the
// stage-2 model and loads it; get_model_status tells which model is active,
// whether its file or server copy exists, whether an engine is loaded and
// how it is labelled. (download_model: model_download.h.) Blocking;
// thread-safe; the llm lock is held only while fields are copied.
#include <string>

#include "records/ai_records.h"
#include "records/error.h"
#include "runtime/stop.h"
#include "handle/app_handle.h"

namespace bjw {

// The model selection as the user's choice; the texts of the selection and load.
Result<void> select_model(AppHandle& app, const std::string& model_id, const StopToken& stop);

// The reported id is the automatic choice's model, else the selected one.
// Fails only when the models folder cannot be determined for a model that is
// not a server model; every failure of the local server gives `downloaded` false.
Result<ModelStatusDto> get_model_status(AppHandle& app, const StopToken& stop);

}  // namespace bjw
