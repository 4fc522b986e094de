#pragma once
// A text that holds a secret (data key in hex, password): its buffer is
// overwritten with zeros when it is destroyed or reassigned. Move-only, so no
// stray copy is left behind by accident.
#include <sodium.h>

#include <string>
#include <string_view>
#include <utility>

namespace bjw::platform {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe();
      text_ = std::move(other.text_);
      other.wipe();
    }
    return *this;
  }
  ~SecretText() { wipe(); }

  std::string_view view() const { return text_; }

 private:
  void wipe() {
    sodium_memzero(text_.data(), text_.capacity());
    text_.clear();
  }
  std::string text_;
};

}  // namespace bjw::platform
