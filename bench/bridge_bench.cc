// A refused bridge call, end to end on the native side, for both
// transports: decoding, the invoke key, origin, grant check under its lock,
// and the reply (the scheme answer converted for the browser, or the
// callback script handed to the web view). Goal: under 5 µs each.
#include <benchmark/benchmark.h>

#include <vector>

#include "bridge/bridge_test_support.h"
#include "bridge/message_transport.h"
#include "bridge/scheme_transport.h"

namespace {

using namespace quilmar;
using namespace quilmar::bridge;

const InvokeKey kKey = InvokeKey::from_bytes({0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B, 0x86,
                                              0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B});

Dispatcher::Config config() {
  return {kKey, grant_check_over(std::make_shared<GrantTable>(GrantTable::empty())), {}, {}, {}};
}

void BM_SchemeTransportRefusal(benchmark::State& state) {
  Dispatcher dispatcher(config());
  testing::FakeDirectory directory;
  directory.add("main");
  const browser::SchemeHandler handler = ipc_scheme_handler(dispatcher, directory);

  browser::SchemeRequest request;
  request.method = base::Method(base::StandardMethod::kPost);
  request.url = base::parse_url("ipc://localhost/plugin%3Awindow%7Cstart_dragging").value();
  (void)request.headers.append("Content-Type", "application/json");
  (void)request.headers.append("Shell-Callback", "3405691582");
  (void)request.headers.append("Shell-Error", "3735928559");
  (void)request.headers.append("Shell-Invoke-Key", "HelloWorldHelloWorld");
  (void)request.headers.append("Origin", "https://quilmar.xyz");
  request.body = "{}";

  // The engine builds each request record from the browser's request; that
  // copy is not part of the bridge's cost, so records are made in batches
  // outside the timing.
  constexpr std::size_t kBatch = 4096;
  std::vector<browser::SchemeRequest> batch;
  std::size_t next = kBatch;
  auto slot = std::make_shared<std::optional<browser::ConvertedResponse>>();
  for (auto _ : state) {
    if (next == kBatch) {
      state.PauseTiming();
      batch.assign(kBatch, request);
      next = 0;
      state.ResumeTiming();
    }
    handler("main", std::move(batch[next++]), testing::capturing_responder(slot));
    benchmark::DoNotOptimize(slot->value().body.data());
  }
  if (!slot->has_value() ||
      (*slot)->header_lines.find("Shell-Response: error") == std::string::npos) {
    state.SkipWithError("the call was not refused");
  }
}
BENCHMARK(BM_SchemeTransportRefusal);

void BM_MessageTransportRefusal(benchmark::State& state) {
  Dispatcher dispatcher(config());
  testing::FakeDirectory directory;
  auto webview = directory.add("main");
  const MessageHandler handler = bridge_message_handler(dispatcher, directory);
  const auto record =
      browser::bridge_message_request(
          "https://quilmar.xyz/play/?lang=en&client=desktop&client_version=0.2.1",
          R"({"cmd":"plugin:window|start_dragging","callback":3405691582,)"
          R"("error":3735928559,"payload":{},"options":{"customProtocolIpcBlocked":true},)"
          R"("__SHELL_INVOKE_KEY__":"HelloWorldHelloWorld"})")
          .value();
  for (auto _ : state) {
    handler("main", record);
    benchmark::DoNotOptimize(webview->scripts.back().data());
    webview->scripts.clear();
  }
  handler("main", record);
  if (webview->scripts.size() != 1 ||
      webview->scripts[0].find("not allowed by ACL") == std::string::npos) {
    state.SkipWithError("the call was not refused");
  }
}
BENCHMARK(BM_MessageTransportRefusal);

}  // namespace
