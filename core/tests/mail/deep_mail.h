#pragma once
// A mail of `depth` multiparts each nested in the one before, with a text
// leaf at the bottom, and the BODYSTRUCTURE a server gives it: the mail that
// the depth rule and the servers' echo of long section names are about.
#include <fmt/format.h>

#include <string>
#include <string_view>

namespace bjw::test {

inline std::string nested_mail(int depth, std::string_view subject) {
  std::string part = "Content-Type: text/plain\r\n\r\nleaf\r\n";
  for (int level = depth; level >= 1; --level)
    part = fmt::format("Content-Type: multipart/mixed; boundary=\"b{0}\"\r\n\r\n--b{0}\r\n{1}\r\n--b{0}--\r\n", level,
                       part);
  return fmt::format("From: deep@example.org\r\nSubject: {}\r\nDate: Mon, 15 Jan 2024 09:00:00 -0500\r\n"
                     "MIME-Version: 1.0\r\n{}",
                     subject, part);
}

inline std::string nested_bodystructure(int depth) {
  std::string s = "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 6 1)";
  for (int level = depth; level >= 1; --level) s = fmt::format("({} \"mixed\")", s);
  return s;
}

}  // namespace bjw::test
