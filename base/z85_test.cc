/*
 * Tests Z85 against shared JSON vectors in both directions, a round trip of all 256 byte values,
 * empty input, and each refusal with its message.
 */
#include "base/z85.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quilmar::base {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes from_hex(std::string_view hex) {
  Bytes bytes;
  // Reads two hex digits per byte, and a trailing odd digit is ignored.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

TEST(Z85Test, SharedVectors) {
  const std::filesystem::path path = std::filesystem::path(QUILMAR_SHARED_TESTDATA) / "z85.json";
  std::ifstream file(path);
  // A missing vector file skips the test instead of failing it.
  if (!file) GTEST_SKIP() << "no Z85 vectors at " << path.string();
  const auto vectors = nlohmann::json::parse(file);
  // An empty array would let the loop pass without checking anything, so it fails here.
  ASSERT_FALSE(vectors.empty());
  for (const auto& vector : vectors) {
    const auto hex = vector.at("hex").get<std::string>();
    const auto text = vector.at("z85").get<std::string>();
    const Bytes bytes = from_hex(hex);
    auto encoded = z85_encode(bytes);
    ASSERT_TRUE(encoded.ok()) << hex << ": " << encoded.error().message();
    EXPECT_EQ(*encoded, text) << hex;
    auto decoded = z85_decode(text);
    ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, bytes) << text;
  }
}

TEST(Z85Test, RoundTripsEveryByte) {
  Bytes bytes(256);
  // Bytes run from 255 down to 0, so every value appears once, and 64 groups encode to 64 × 5 =
  // 320 characters.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(255 - i);
  auto encoded = z85_encode(bytes);
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(encoded->size(), 320u);
  auto decoded = z85_decode(*encoded);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, bytes);
}

TEST(Z85Test, Empty) {
  EXPECT_EQ(z85_encode({}).value(), "");
  EXPECT_TRUE(z85_decode("").value().empty());
}

TEST(Z85Test, RefusesBadInput) {
  // None of 1, 3 or 5 is a multiple of 4.
  for (std::size_t size : {1u, 3u, 5u}) {
    auto encoded = z85_encode(Bytes(size));
    ASSERT_FALSE(encoded.ok()) << size;
    EXPECT_EQ(encoded.error().message(),
              "Z85 input length " + std::to_string(size) + " is not a multiple of 4");
  }

  // Each case gives its input and a part of the message it must contain. Offsets count from the
  // start of the whole text, so the space in "Hello Worl" is at 5.
  const struct {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"short", "Hell", "Z85 text length 4 is not a multiple of 5"},
      {"long", "HelloWorld!", "Z85 text length 11 is not a multiple of 5"},
      {"space", "Hello Worl", "character outside the alphabet at offset 5"},
      {"quote", "Hell\"", "character outside the alphabet at offset 4"},
      {"backslash", "\\ello", "character outside the alphabet at offset 0"},
      {"nul", std::string("0000\0", 5), "character outside the alphabet at offset 4"},
      {"high_byte", "0000\xc3", "character outside the alphabet at offset 4"},
      // "%nSc0" is 0xFFFFFFFF; one more overflows.
      {"overflow_by_one", "00000%nSc1", "Z85 group at offset 5 exceeds 32 bits"},
      {"overflow_max", "#####", "Z85 group at offset 0 exceeds 32 bits"},
  };
  for (const auto& c : cases) {
    auto decoded = z85_decode(c.text);
    ASSERT_FALSE(decoded.ok()) << c.name;
    // Matched by substring, so the cases need not spell out the full message lead.
    EXPECT_THAT(decoded.error().message(), ::testing::HasSubstr(c.error)) << c.name;
  }
}

}  // namespace
}  // namespace quilmar::base
