#pragma once
// Text pieces of a token stream turned into valid UTF-8: the bytes of a
// character split over two pieces are held until the piece that completes it,
// and invalid sequences become U+FFFD (as make_valid_utf8). One instance per
// stream; not thread-safe.
//
//   Utf8Stream utf8;
//   text += utf8.push("\xC3");  // ""
//   text += utf8.push("\xA9");  // "é"
//   text += utf8.finish();      // a character left incomplete at the end: U+FFFD
#include <string>
#include <string_view>

namespace bjw {

class Utf8Stream {
 public:
  // The text that `bytes` completes, after the bytes held from before.
  std::string push(std::string_view bytes);
  // The held bytes of an unfinished character as U+FFFD; empty when none.
  std::string finish();

 private:
  std::string held_;
};

}  // namespace bjw
