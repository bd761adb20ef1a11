// Starting a browser: the engine's own process code starts the stand-in
// browser, which must find the protocol pipe on its descriptors 3 and 4,
// get its arguments exactly, answer over the pipe, and end on
// Browser.close; a runtime that cannot serve the protocol gives way to
// Edge.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/win32/text.h"
#include "browser/chromium/chromium_process.h"
#include "browser/chromium/test_loop.h"
#include "browser/chromium/win32/runtime_search.h"

namespace quilmar::browser::chromium::win32 {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

std::filesystem::path stand_in() { return base::win32::utf8_to_utf16(QUILMAR_STAND_IN); }

std::filesystem::path fresh_folder(const std::string& name) {
  const auto folder = std::filesystem::temp_directory_path() / ("quilmar-launch-" + name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// A copy of the stand-in under another name, told what to be.
std::filesystem::path stand_in_copy(const std::filesystem::path& folder, const std::wstring& name,
                                    const std::string& mode = {}) {
  std::filesystem::create_directories(folder);
  const auto path = folder / name;
  std::filesystem::copy_file(stand_in(), path, std::filesystem::copy_options::overwrite_existing);
  if (!mode.empty())
    std::ofstream(std::filesystem::path(path.wstring() + L".mode")) << mode << "\n";
  return path;
}

std::string utf8(const std::filesystem::path& path) {
  return base::win32::utf16_to_utf8(path.wstring());
}

bool process_ended(int pid, std::chrono::milliseconds within) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return true;  // gone already
  const bool ended = WaitForSingleObject(process, static_cast<DWORD>(within.count())) == 0;
  CloseHandle(process);
  return ended;
}

TEST(LaunchTest, TheBrowserSpeaksOnDescriptors3And4AndEndsOnClose) {
  const std::vector<std::string> arguments = {"--no-first-run",
                                              "--user-data-dir=C:\\some where\\EBWebView",
                                              "say \"hi\"", "C:\\trailing\\", ""};
  test::TestLoop loop;
  auto started = ChromiumProcess::launch(loop, utf8(stand_in()), arguments);
  ASSERT_TRUE(started.ok()) << started.error().message();
  ChromiumProcess& process = **started;
  DevToolsConnection& connection = process.connection();

  auto version = connection.call("Browser.getVersion", Json::object(), {}, 10s);
  ASSERT_TRUE(version.ok()) << version.error().message();
  EXPECT_EQ(version->value("product", ""), "QuilmarStandIn/1.0");
  EXPECT_TRUE(version->value("descriptors", false));
  std::vector<std::string> expected = arguments;
  expected.push_back("--remote-debugging-pipe");
  EXPECT_EQ(version->value("arguments", std::vector<std::string>()), expected);

  // Replies in the browser's session and the page's.
  auto targets = connection.call("Target.getTargets", Json::object(), {}, 10s);
  ASSERT_TRUE(targets.ok());
  ASSERT_EQ((*targets)["targetInfos"].size(), 1u);
  EXPECT_EQ((*targets)["targetInfos"][0].value("type", ""), "page");
  auto attached = connection.call(
      "Target.attachToTarget",
      {{"targetId", (*targets)["targetInfos"][0]["targetId"]}, {"flatten", true}}, {}, 10s);
  ASSERT_TRUE(attached.ok());
  const std::string session = attached->value("sessionId", "");
  ASSERT_FALSE(session.empty());

  // Read as the engine reads it: the reader thread posts, the loop pumps.
  int replies = 0;
  for (int i = 0; i < 20; ++i) {
    connection.send("Runtime.evaluate", {{"expression", "1 + 1"}, {"returnByValue", true}}, session,
                    [&](base::Result<Json> reply) {
                      ASSERT_TRUE(reply.ok());
                      EXPECT_EQ((*reply)["result"].value("value", ""), "stand-in evaluated");
                      ++replies;
                    });
  }
  EXPECT_EQ(loop.wait_until([&] { return replies == 20; }, test::TestLoop::Clock::now() + 10s),
            base::WaitEnd::kDone);

  const int pid = process.pid();
  EXPECT_EQ(process.shut_down(), 0) << "Browser.close ends it with status 0";
  EXPECT_TRUE(process_ended(pid, 5s));
}

// Registrations of a runtime and of Edge, in the 32-bit view as the
// updater writes them, removed afterwards.
class Registrations {
 public:
  Registrations() = default;
  Registrations(const Registrations&) = delete;
  Registrations& operator=(const Registrations&) = delete;
  ~Registrations() {
    for (const auto& key : keys_)
      RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_32KEY, 0);
  }
  void add(std::string_view id, const std::string& version, const std::filesystem::path& location) {
    const std::wstring key =
        base::win32::utf8_to_utf16(std::string(kClientStateKey) + std::string(id));
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &opened, nullptr),
              ERROR_SUCCESS);
    auto set = [&](const wchar_t* name, const std::wstring& text) {
      RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    };
    set(L"pv", base::win32::utf8_to_utf16(version));
    set(L"location", location.wstring());
    RegCloseKey(opened);
    keys_.push_back(key);
  }

 private:
  std::vector<std::wstring> keys_;
};

TEST(LaunchTest, EdgeServesWhenTheRuntimeCannot) {
  struct Case {
    const char* name;
    std::string runtime_mode;
  };
  // A runtime's browser that ends at once, and one that never answers.
  const Case cases[] = {{"exits", "exit"}, {"silent", "silent"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = fresh_folder(c.name);
    const auto runtime = folder / "EdgeWebView" / "Application";
    const auto edge = folder / "Edge" / "Application";
    stand_in_copy(runtime / "120.0.1.0", L"msedgewebview2.exe", c.runtime_mode);
    const auto edge_browser = stand_in_copy(edge, L"msedge.exe");
    Registrations registrations;
    registrations.add(kChannels[0].runtime_id, "120.0.1.0", runtime);
    registrations.add(kEdgeStableId, "120.0.1.0", edge);

    const auto found = find_browser_executable();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, utf8(runtime / "120.0.1.0" / "msedgewebview2.exe"));
    const auto begun = std::chrono::steady_clock::now();
    test::TestLoop loop;
    auto started = ChromiumProcess::launch(loop, *found, {"--no-first-run"});
    ASSERT_TRUE(started.ok()) << started.error().message();
    std::printf("[ %s ] Edge answered %lld ms after the start\n", c.name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - begun)
                                           .count()));
    auto version = (*started)->connection().call("Browser.getVersion", Json::object(), {}, 10s);
    ASSERT_TRUE(version.ok()) << version.error().message();
    EXPECT_EQ(version->value("executable", ""), utf8(edge_browser));
    EXPECT_EQ((*started)->shut_down(), 0);
  }
}

}  // namespace
}  // namespace quilmar::browser::chromium::win32
