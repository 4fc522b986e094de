// The record reader over the pull reader: a record's object form and its
// array form, with the missing, duplicate and surplus field errors.
#include <algorithm>

#include "records/json.h"

namespace bjw {

// Dispatches on the first byte of the value. `positioned_` goes up at the innermost failing
// record, so the records around it leave that position alone as the failure passes out through
// them.
bool JsonReader::read_record(const Record& record, void* object) {
  if (!begin_value()) return false;
  if (at_end()) return fail_peek("EOF while parsing a value");
  bool ok = false;
  // An `object_only` record given '[' matches neither branch and ends in the type error.
  if (in_[pos_] == '[' && !record.object_only) {
    ok = read_record_array(record, object);
  } else if (in_[pos_] == '{') {
    ok = read_record_object(record, object);
  } else {
    return fail_invalid_type("struct " + std::string(record.name));
  }
  if (!ok && !positioned_) {
    // An error about the record itself stands at its end.
    positioned_ = true;
    error_index_ = pos_;
  }
  return ok;
}

bool JsonReader::read_record_array(const Record& record, void* object) {
  if (!begin_array("")) return false;
  bool has_secret = std::any_of(record.fields.begin(), record.fields.end(), [](const Field& f) { return f.secret; });
  bool outer = redact_;
  // One secret field redacts the whole array, and redaction already on from an enclosing record
  // stays on.
  redact_ = outer || has_secret;
  std::size_t given = 0;
  for (const Field& f : record.fields) {
    bool more = false;
    if (!next_element(more)) return false;
    if (!more) {
      // Defaulted fields may be absent at the end, and the loop still goes on to check later ones.
      // With three fields, input `[1]` and only the second defaulted, the third fails with
      // "invalid length 1".
      if (f.default_in_array) continue;
      settle_in_array();
      return unpositioned("invalid length " + std::to_string(given) + ", expected struct " + std::string(record.name) +
                          " with " + std::to_string(record.fields.size()) + " elements");
    }
    if (!f.read(*this, object)) return false;
    ++given;
  }
  redact_ = outer;
  // Counts the surplus so the error can give the full length: two fields and four elements report
  // 4.
  if (mode_ == Mode::Tree) {
    std::size_t extra = 0;
    for (bool more = true; more;) {
      if (!next_element(more)) return false;
      if (more && !skip_value()) return false;
      if (more) ++extra;
    }
    if (extra > 0) {
      return unpositioned("invalid length " + std::to_string(given + extra) + ", expected fewer elements in array");
    }
  }
  return end_array();
}

bool JsonReader::read_record_object(const Record& record, void* object) {
  if (!begin_object("")) return false;
  std::uint64_t seen = 0;  // by field number; records have at most 64 fields
  std::string key;
  for (;;) {
    bool more = false;
    if (!next_key(key, more)) return false;
    if (!more) break;
    std::size_t i = 0;
    while (i < record.fields.size() && record.fields[i].name != key) ++i;
    if (i == record.fields.size()) {
      // Unknown keys are skipped without a mark in `seen`, so repeats of them pass.
      if (!skip_value()) return false;
      continue;
    }
    const Field& f = record.fields[i];
    // Tested before the value is read, so the first value stays in `object`.
    if (seen >> i & 1) return fail_in_object_unpositioned("duplicate field `" + std::string(f.name) + "`");
    seen |= std::uint64_t{1} << i;
    bool outer = redact_;
    redact_ = outer || f.secret;
    if (!f.read(*this, object)) return false;
    redact_ = outer;
  }
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    const Field& f = record.fields[i];
    // Reports the first gap in the order of `record.fields`, not of the input.
    if (!(seen >> i & 1) && !f.default_in_object && !f.optional) {
      return fail_in_object_unpositioned("missing field `" + std::string(f.name) + "`");
    }
  }
  return end_object();
}

bool JsonReader::fail_in_object_unpositioned(std::string message) {
  // A duplicate is found after its key but before its value, so the pending colon is dropped
  // before settling.
  colon_pending_ = false;
  settle_in_object();
  return unpositioned(std::move(message));
}

}  // namespace bjw
