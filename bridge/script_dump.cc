// Writes the filled page scripts, and native-side scripts for fixed cases,
// to a JSON file for the page-side tests (bridge/scripts/test), which run
// them under Node with stand-ins for the browser.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "bridge/events.h"
#include "bridge/message_transport.h"
#include "bridge/page_scripts.h"
#include "bridge/script_sources.h"

int main(int argc, char** argv) {
  using namespace quilmar::bridge;
  if (argc != 2) {
    std::cerr << "usage: bridge_script_dump <output.json>\n";
    return 2;
  }
  // The RFC 32 example bytes twice: "HelloWorldHelloWorld".
  const InvokeKey key = InvokeKey::from_bytes({0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B, 0x86,
                                               0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B});
  nlohmann::json out;
  out["osName"] = page_os_name();
  out["invokeKey"] = key.text_for_invoke_script();
  out["initialization"] = nlohmann::json::array();
  for (const auto& script :
       initialization_scripts(invoke_script(key), family_scripts(), {"main", "main"})) {
    out["initialization"].push_back(script.text);
  }
  out["ipcPiece"] = script_sources::ipc_brownfield;

  out["listen"] = {
      listen_script("shell://resize", EventTarget{EventTarget::Kind::kWindow, "main"}.to_json(), 1,
                    7),
      listen_script("shell://resize", EventTarget{}.to_json(), 2, 8),
  };
  out["delivery"] = event_delivery_script("shell://resize", R"({"width":800})", {7, 8, 9});

  // A reply large enough for JSON.parse, with every character that its
  // quoting has to survive.
  nlohmann::json large = {{"text", "it's a \\ back'slash\nand \"quotes\""},
                          {"fill", std::string(11000, 'x')}};
  out["largeReply"] = large;
  out["largeCallback"] = callback_script(1, large.dump(2));
  out["channelFetch"] = channel_fetch_script(1, 3);

  std::ofstream file(argv[1], std::ios::binary);
  file << out.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
  return file.good() ? 0 : 1;
}
