#pragma once
// Everyday words of German, English, French, Spanish and Italian that a mail
// uses without naming anyone ("ihr", "und", "team", "service"): a name the
// identity extraction finds is no brand when it is one of them, so the learned
// spam list neither learns nor restores it. Pure and thread-safe.
#include <string_view>

namespace bjw {

// `name` (any case, accents of the five languages folded as by
// normalize_for_matching) is one of the words of the table.
bool is_common_word(std::string_view name);

}  // namespace bjw
