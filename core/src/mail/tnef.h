#pragma once
// The files inside a TNEF part (winmail.dat, application/ms-tnef), read by
// Debian's ytnef library. Thread-safe; never fails.
#include <string>
#include <string_view>
#include <vector>

namespace bjw {

struct TnefFile {
  std::string name;     // the long file name, else the short one; may be empty
  std::string content;  // the file's bytes
};

// The files of a TNEF stream; empty when the bytes are no TNEF stream or
// cannot be read.
std::vector<TnefFile> tnef_files(std::string_view bytes);

// Whether a part is a TNEF part: its type, or Outlook's name for it.
bool is_tnef_part(std::string_view content_type, std::string_view file_name);

}  // namespace bjw
