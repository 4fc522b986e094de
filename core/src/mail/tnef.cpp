#include "mail/tnef.h"

// A C library whose header declares no C linkage.
extern "C" {
#include <ytnef.h>
}

#include "text/unicode.h"

namespace bjw {

std::vector<TnefFile> tnef_files(std::string_view bytes, bool* more) {
  std::vector<TnefFile> files;
  if (more != nullptr) *more = false;
  if (bytes.size() < 6 || bytes.size() > 0x7fffffffu) return files;
  std::string copy(bytes);  // ytnef reads from a writable buffer
  TNEFStruct tnef{};
  TNEFInitialize(&tnef);
  tnef.Debug = 0;  // else it writes its reading to standard output
  if (TNEFParseMemory(reinterpret_cast<BYTE*>(copy.data()), static_cast<long>(copy.size()), &tnef) == 0) {
    for (Attachment* file = tnef.starting_attach.next; file != nullptr; file = file->next) {
      const auto text = [](const variableLength* field) {
        if (field == nullptr || field == MAPI_UNDEFINED || field->data == nullptr || field->size <= 0)
          return std::string();
        std::string value(reinterpret_cast<const char*>(field->data), static_cast<std::size_t>(field->size));
        if (const std::size_t end = value.find('\0'); end != std::string::npos) value.resize(end);
        return make_valid_utf8(value);
      };
      std::string name = text(MAPIFindProperty(&file->MAPI, PROP_TAG(PT_STRING8, PR_ATTACH_LONG_FILENAME)));
      if (name.empty()) name = text(&file->Title);
      std::string content;
      if (file->FileData.data != nullptr && file->FileData.size > 0)
        content.assign(reinterpret_cast<const char*>(file->FileData.data), static_cast<std::size_t>(file->FileData.size));
      if (name.empty() && content.empty()) continue;
      if (files.size() == kMaxTnefFiles) {
        if (more != nullptr) *more = true;
        break;
      }
      files.push_back({std::move(name), std::move(content)});
    }
  }
  TNEFFree(&tnef);
  return files;
}

bool is_tnef_part(std::string_view content_type, std::string_view file_name) {
  return equals_ignore_ascii_case(content_type, "application/ms-tnef") ||
         equals_ignore_ascii_case(content_type, "application/vnd.ms-tnef") ||
         equals_ignore_ascii_case(file_name, "winmail.dat");
}

}  // namespace bjw
