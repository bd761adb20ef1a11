// Arbitrary browser requests for the ipc scheme: method, address, headers
// and body taken from the input, translated and handed to the scheme
// transport with a real dispatcher. Whatever comes in must end in an
// answer, a 400 or silence for a wrong key: no crash, hang or runaway
// memory.
#include <fuzzer/FuzzedDataProvider.h>

#include "bridge/bridge_test_support.h"
#include "bridge/scheme_transport.h"

namespace {

using namespace quilmar;
using namespace quilmar::bridge;

const InvokeKey kKey = InvokeKey::from_bytes({0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B, 0x86,
                                              0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B});

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Dispatcher dispatcher({kKey,
                                grant_check_over(std::make_shared<GrantTable>(GrantTable::empty())),
                                {},
                                {},
                                [](std::string_view) {}});
  static testing::FakeDirectory directory = [] {
    testing::FakeDirectory d;
    d.add("main");
    return d;
  }();
  static const browser::SchemeHandler handler = ipc_scheme_handler(dispatcher, directory);
  static const std::vector<std::string> schemes = {"shell", "ipc"};

  FuzzedDataProvider input(data, size);
  const std::string method = input.ConsumeRandomLengthString(16);
  const std::string uri = "http://ipc." + input.ConsumeRandomLengthString(256);
  browser::BrowserRequest request{uri, method, {}, nullptr};
  const int header_count = input.ConsumeIntegralInRange(0, 8);
  // Mostly the headers the transport reads, sometimes anything.
  static const char* const kNames[] = {"Content-Type",   "Shell-Invoke-Key", "Origin",
                                       "Shell-Callback", "Shell-Error",      "Shell-Channel-Id"};
  for (int i = 0; i < header_count; ++i) {
    std::string name = input.ConsumeBool() ? kNames[input.ConsumeIntegralInRange(0, 5)]
                                           : input.ConsumeRandomLengthString(32);
    if (name == "Shell-Invoke-Key" && input.ConsumeBool()) {
      request.headers.emplace_back(name, "HelloWorldHelloWorld");
      continue;
    }
    request.headers.emplace_back(std::move(name), input.ConsumeRandomLengthString(64));
  }
  const std::size_t piece = input.ConsumeIntegralInRange<std::size_t>(1, 4096);
  auto body = std::make_shared<std::string>(input.ConsumeRemainingBytesAsString());
  request.body = [body, piece](std::span<char> buffer) -> base::Result<std::size_t> {
    const std::size_t n = std::min({buffer.size(), piece, body->size()});
    std::copy_n(body->begin(), n, buffer.begin());
    body->erase(0, n);
    return n;
  };

  browser::SchemeTable table;
  table.add("ipc", handler);
  auto slot = std::make_shared<std::optional<browser::ConvertedResponse>>();
  const auto outcome = browser::handle_browser_request(
      table, "http", "main", request, [&] { return testing::capturing_responder(slot); });
  (void)outcome;
  return 0;
}
