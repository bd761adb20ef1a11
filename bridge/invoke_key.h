// The run's invoke key: the secret that every bridge request must carry, so
// that only our own page scripts can reach the dispatcher. Drawn once per run
// from the operating system's CSPRNG when the application builder is made.
//
// The key is never printed, logged or compared in a way that leaks how much
// of a guess was right: the only ways out of this class are the invoke
// script's text (filled once) and a constant-time comparison.
//
// Threads: immutable after creation; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quilmar::bridge {

inline constexpr std::string_view kRedactedText = "<invoke key>";

class InvokeKey {
 public:
  static constexpr std::size_t kRandomBytes = 16;
  // Z85 writes five characters for every four bytes.
  static constexpr std::size_t kTextLength = kRandomBytes / 4 * 5;

  // 16 bytes from the operating system's random source, Z85-encoded.
  static base::Result<InvokeKey> generate();
  // A key made from fixed bytes: tests and benchmarks only.
  static InvokeKey from_bytes(const std::array<std::uint8_t, kRandomBytes>& bytes);

  // Equal length and equal bytes, in time that depends only on the length
  // of `received`, never on where the first difference lies.
  [[nodiscard]] bool matches(std::string_view received) const;

  // `text` with every occurrence of the key replaced by kRedactedText, for
  // tools that print what pages send.
  [[nodiscard]] std::string redact(std::string_view text) const;

  // The key as the invoke script embeds it. Callers put it into page script
  // text and nowhere else.
  [[nodiscard]] const std::string& text_for_invoke_script() const { return text_; }

 private:
  explicit InvokeKey(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace quilmar::bridge
