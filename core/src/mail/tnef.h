#pragma once
// The files inside a TNEF part (winmail.dat, application/ms-tnef), read by
// Debian's ytnef library. Thread-safe; never fails.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bjw {

struct TnefFile {
  std::string name;     // the long file name, else the short one; may be empty
  std::string content;  // the file's bytes
};

// A stream may hold any number of files; a hostile one holds a million tiny
// ones, each listed in the report and the view. More than this are not read.
inline constexpr std::size_t kMaxTnefFiles = 500;

// The first kMaxTnefFiles files of a TNEF stream; empty when the bytes are no
// TNEF stream or cannot be read. `*more` says whether files were left out.
std::vector<TnefFile> tnef_files(std::string_view bytes, bool* more = nullptr);

// Whether a part is a TNEF part: its type, or Outlook's name for it.
bool is_tnef_part(std::string_view content_type, std::string_view file_name);

}  // namespace bjw
