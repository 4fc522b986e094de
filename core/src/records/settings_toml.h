#pragma once
// The settings file `config.toml`: reading it into a `StoredConfig` and
// writing a `StoredConfig` in the file's fixed layout. Pure functions, any
// thread.
#include <string>
#include <string_view>

#include "records/error.h"
#include "records/settings.h"

namespace bjw {

// Reads the whole document. Missing keys take the defaults of `StoredConfig`
// (a missing `blocklist_sources` gives the built-in list, an empty array none);
// unknown keys are skipped. The first fault fails the read; its text is the
// framed "TOML parse error at line L, column C" message with the offending
// line and the reason. Never a partly filled record.
Result<StoredConfig> parse_stored_config(std::string_view text);

// Root values first, then [[accounts]] (only when there are any), [llm],
// [[whitelist]], [[blocklist_sources]] and [ui_prefs]; options that are none
// are left out. Fails only on a value TOML cannot hold (a text that is not
// UTF-8, an integer above 2^63 - 1). Reading the text back gives an equal
// record.
Result<std::string> stored_config_to_toml(const StoredConfig& config);

}  // namespace bjw
