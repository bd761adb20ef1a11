// Arbitrary texts posted through window.ipc: the strict message reader and
// the whole message transport behind it. Every input must end in a callback
// script, a console error or silence for a wrong key: no crash, hang or
// runaway memory.
#include "bridge/bridge_test_support.h"
#include "bridge/message_transport.h"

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
  static testing::FakeDirectory directory;
  static std::shared_ptr<testing::RecordingWebview> webview = directory.add("main");
  static const MessageHandler handler = bridge_message_handler(dispatcher, directory);

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_bridge_message(text);
  // The document alternates between the play page and a local page, so
  // that both refusals and "not found" replies are produced.
  const char* document = size % 2 ? "https://quilmar.xyz/play/" : "http://shell.localhost/";
  handler("main", browser::bridge_message_request(document, text).value());
  webview->scripts.clear();
  return 0;
}
