// The loopback route's request reader, fed the same bytes whole and cut at
// points the input chooses: both must read the same requests and end the
// same way, take no more than room() allows and hold no more than the
// limits. The first byte says how many cut points follow (two bytes each);
// the rest is what a peer sends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "browser/chromium/http_request_reader.h"

namespace {

using namespace quilmar::browser::chromium;

constexpr std::size_t kMaxCuts = 8;

struct Outcome {
  std::vector<HttpRequest> requests;
  int refused = 0;
  std::size_t consumed = 0;
};

void check(bool holds) {
  if (!holds) __builtin_trap();
}

Outcome run(const HttpReaderConfig& config, std::string_view input,
            const std::vector<std::size_t>& cuts) {
  HttpRequestReader reader(config);
  Outcome out;
  std::size_t next_cut = 0;
  while (true) {
    (void)reader.take_continue();
    check(reader.buffered() <= config.max_head_bytes + config.max_body_bytes);
    if (reader.state() == HttpRequestReader::State::kRequest) {
      out.requests.push_back(reader.take());
      continue;
    }
    if (reader.state() == HttpRequestReader::State::kFailed) {
      out.refused = reader.refusal().status;
      check(out.refused >= 400 && out.refused < 500 && !reader.refusal().reason.empty());
      break;
    }
    if (out.consumed == input.size()) break;
    while (next_cut < cuts.size() && cuts[next_cut] <= out.consumed) ++next_cut;
    const std::size_t end = next_cut < cuts.size() ? cuts[next_cut] : input.size();
    const std::size_t room = reader.room();
    check(room > 0);  // only a waiting request or a refusal leaves none
    const std::size_t n = reader.feed(input.substr(out.consumed, end - out.consumed));
    check(n > 0 && n <= room);
    out.consumed += n;
  }
  return out;
}

bool same(const HttpRequest& a, const HttpRequest& b) {
  return a.method == b.method && a.target == b.target && a.host == b.host &&
         a.headers == b.headers && a.body == b.body && a.keep_alive == b.keep_alive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const HttpReaderConfig config = [] {
    HttpReaderConfig c;
    c.hosts = {"ipc.localhost", "shell.localhost"};
    // Small limits, so that inputs reach them.
    c.max_head_bytes = 1024;
    c.max_header_count = 16;
    c.max_body_bytes = 2048;
    return c;
  }();
  if (size == 0) return 0;
  const std::size_t cut_count = data[0] % (kMaxCuts + 1);
  const std::size_t skip = 1 + 2 * cut_count;
  if (size < skip) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + skip, size - skip);
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < cut_count && !input.empty(); ++i) {
    const std::size_t raw = data[1 + 2 * i] | (std::size_t{data[2 + 2 * i]} << 8);
    cuts.push_back(raw % input.size());
  }
  std::sort(cuts.begin(), cuts.end());
  const Outcome whole = run(config, input, {});
  const Outcome cut = run(config, input, cuts);
  // After a refusal the rest of a piece is dropped, so only then may the
  // bytes taken differ.
  check(whole.refused == cut.refused && whole.requests.size() == cut.requests.size());
  check(whole.refused != 0 || whole.consumed == cut.consumed);
  for (std::size_t i = 0; i < whole.requests.size(); ++i) {
    check(same(whole.requests[i], cut.requests[i]));
  }
  return 0;
}
