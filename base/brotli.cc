/*
 * Decodes a whole Brotli stream held in memory through libbrotlidec's streaming decoder, growing
 * the output 64 KiB at a time and stopping at the caller's size limit; every failure carries the
 * prefix "Brotli decoding failed: ".
 */
#include "base/brotli.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace quilmar::base {

namespace {

// Lets unique_ptr free the decoder on each return path, including the early error returns inside
// the loop.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

Error decode_error(std::string_view why) {
  return Error(std::string(why)).wrap("Brotli decoding failed");
}

}  // namespace

bool brotli_available() { return true; }

Result<std::string> brotli_decode(std::span<const std::uint8_t> compressed,
                                  std::size_t max_output) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return decode_error("cannot create a decoder");

  std::string output;
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  // Streaming into fixed chunks: the decoded size is not in the stream, so it
  // is never guessed up front.
  constexpr std::size_t kChunk = 64 * 1024;
  while (true) {
    const std::size_t used = output.size();
    output.resize(used + kChunk);
    auto* next_out = reinterpret_cast<std::uint8_t*>(output.data() + used);
    std::size_t available_out = kChunk;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder lowers available_out by what it wrote, so this trims the unused tail of the
    // chunk.
    output.resize(used + kChunk - available_out);
    // Checked after each chunk, so up to one chunk beyond the limit is decoded before refusing: a
    // limit of 100000 lets the first 65536 bytes through and fails once the second chunk takes the
    // total past it. Output of exactly max_output bytes is accepted, since success is only checked
    // after this.
    if (output.size() > max_output) {
      return decode_error("output exceeds " + std::to_string(max_output) + " bytes");
    }
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) {
          return decode_error(std::to_string(available_in) + " bytes after the end of the stream");
        }
        return output;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // All input was offered at once, so asking for more means it was cut short.
        return decode_error("the stream is truncated");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return decode_error(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

Result<std::string> brotli_decode(std::string_view compressed, std::size_t max_output) {
  return brotli_decode(
      std::span(reinterpret_cast<const std::uint8_t*>(compressed.data()), compressed.size()),
      max_output);
}

}  // namespace quilmar::base
