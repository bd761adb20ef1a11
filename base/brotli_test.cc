/*
 * Tests brotli_decode on shared vector files, on hand-written empty streams, on broken input and
 * on the output limit; the fixture skips every test when the build has no decoder, and a separate
 * test covers that build, where each call must fail with kBrotliUnavailable.
 */
#include "base/brotli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace quilmar::base {
namespace {

using ::testing::HasSubstr;

// The vector directory comes from the QUILMAR_SHARED_TESTDATA macro; each vector is a plain file
// NAME beside its compressed NAME.br.
const std::filesystem::path kVectors = std::filesystem::path(QUILMAR_SHARED_TESTDATA) / "brotli";

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  // A missing or unreadable file gives nothing, which load() turns into false and the tests into a
  // skip rather than a failure.
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class BrotliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!brotli_available()) GTEST_SKIP() << "this build has no Brotli decoder";
  }

  // Loads NAME and NAME.br, or skips the test when the vectors are absent.
  bool load(const char* name, std::string& plain, std::string& compressed) {
    auto p = read_file(kVectors / name);
    auto c = read_file(kVectors / (std::string(name) + ".br"));
    if (!p || !c) return false;
    plain = std::move(*p);
    compressed = std::move(*c);
    return true;
  }
};

TEST_F(BrotliTest, DecodesSharedVectors) {
  for (const char* name : {"empty", "index.html", "lorem-300k.txt", "random-64k.bin"}) {
    std::string plain, compressed;
    if (!load(name, plain, compressed))
      GTEST_SKIP() << "no Brotli vectors in " << kVectors.string();
    auto decoded = brotli_decode(compressed);
    ASSERT_TRUE(decoded.ok()) << name << ": " << decoded.error().message();
    EXPECT_EQ(decoded->size(), plain.size()) << name;
    // A plain boolean check, so a mismatch in a large vector does not print both buffers.
    EXPECT_TRUE(*decoded == plain) << name;
  }
}

// Encoders disagree on how to write an empty stream; all forms are valid.
TEST_F(BrotliTest, DecodesEveryEmptyStreamForm) {
  // Each stream must decode without error to an empty string.
  const struct {
    const char* name;
    std::string stream;
  } cases[] = {{"window_16", "\x06"}, {"window_22", "\x3b"}, {"two_bytes", "\xa1\x01"}};
  for (const auto& c : cases) {
    auto decoded = brotli_decode(c.stream);
    ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, "") << c.name;
  }
}

TEST_F(BrotliTest, RefusesBrokenStreams) {
  std::string plain, compressed;
  if (!load("lorem-300k.txt", plain, compressed)) GTEST_SKIP() << "no Brotli vectors";
  std::string corrupt = compressed;
  // Inverts every bit of bytes 100 to 199, so the compressed vector must be at least 200 bytes
  // long.
  for (std::size_t i = 100; i < 200; ++i) corrupt[i] = static_cast<char>(~corrupt[i]);

  // Empty input makes the decoder ask for more input, which is reported as truncation; the three
  // appended bytes are counted in the trailing-bytes message; corrupt and non-Brotli input are
  // matched only on the prefix, since the rest is libbrotlidec's own error text.
  const struct {
    const char* name;
    std::string stream;
    const char* why;
  } cases[] = {
      {"nothing", "", "the stream is truncated"},
      {"cut_in_half", compressed.substr(0, compressed.size() / 2), "the stream is truncated"},
      {"last_byte_missing", compressed.substr(0, compressed.size() - 1), "the stream is truncated"},
      {"trailing_bytes", compressed + "xyz", "3 bytes after the end of the stream"},
      {"corrupt", corrupt, "Brotli decoding failed: "},
      {"not_brotli", "plain text, not Brotli at all", "Brotli decoding failed: "},
  };
  for (const auto& c : cases) {
    auto decoded = brotli_decode(c.stream);
    ASSERT_FALSE(decoded.ok()) << c.name << " decoded to " << decoded->size() << " bytes";
    EXPECT_THAT(decoded.error().message(), HasSubstr(c.why)) << c.name;
  }
}

TEST_F(BrotliTest, StopsAtOutputLimit) {
  std::string plain, compressed;
  if (!load("lorem-300k.txt", plain, compressed)) GTEST_SKIP() << "no Brotli vectors";
  // A limit equal to the exact decoded size is allowed; 100000 is refused because the decoded
  // vector is longer than that.
  EXPECT_TRUE(brotli_decode(compressed, plain.size()).ok());
  auto limited = brotli_decode(compressed, 100000);
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().message(), "Brotli decoding failed: output exceeds 100000 bytes");
}

TEST(BrotliUnavailableTest, SaysSoOnEveryCall) {
  // Runs only in builds without a decoder, where both overloads must return the bare
  // kBrotliUnavailable text with no prefix.
  if (brotli_available()) GTEST_SKIP() << "this build has a Brotli decoder";
  const std::uint8_t bytes[] = {0x06};
  for (auto result : {brotli_decode(std::span<const std::uint8_t>(bytes)),
                      brotli_decode(std::string_view("\x06"))}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), kBrotliUnavailable);
  }
}

}  // namespace
}  // namespace quilmar::base
