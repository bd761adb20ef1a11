// Starting a browser: the engine's own process code starts the stand-in
// browser, which must find the protocol pipe on its descriptors 3 and 4,
// get its arguments exactly, answer over the pipe, and end on
// Browser.close; a runtime that cannot serve the protocol gives way to
// Edge on a profile of its own, and an Edge that refuses too fails the
// launch with nothing left running.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/win32/text.h"
#include "browser/chromium/chromium_process.h"
#include "browser/chromium/test_loop.h"
#include "browser/chromium/win32/runtime_search.h"
#include "browser/chromium/win32/test/runtime_registrations.h"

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

// The stand-ins started meanwhile log to a file of the test's: each line
// begins with the process id, then "started" and the arguments.
class StandInLog {
 public:
  explicit StandInLog(std::filesystem::path file) : file_(std::move(file)) {
    SetEnvironmentVariableW(L"QUILMAR_STAND_IN_LOG", file_.c_str());
  }
  StandInLog(const StandInLog&) = delete;
  StandInLog& operator=(const StandInLog&) = delete;
  ~StandInLog() { SetEnvironmentVariableW(L"QUILMAR_STAND_IN_LOG", nullptr); }
  // Each browser started: its process id and its arguments.
  [[nodiscard]] std::vector<std::pair<int, std::string>> started() const {
    std::ifstream in(file_);
    std::vector<std::pair<int, std::string>> out;
    for (std::string line; std::getline(in, line);) {
      const auto space = line.find(' ');
      if (line.compare(space + 1, 7, "started") != 0) continue;
      out.emplace_back(std::stoi(line.substr(0, space)), line.substr(space + 9));
    }
    return out;
  }

 private:
  std::filesystem::path file_;
};

std::wstring image_of(int pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return {};
  wchar_t path[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  QueryFullProcessImageNameW(process, 0, path, &size);
  CloseHandle(process);
  return std::filesystem::path(path).filename().wstring();
}

TEST(LaunchTest, EdgeServesOnAProfileOfItsOwnWhenTheRuntimeCannot) {
  enum class Outcome { kEdge, kRuntime, kRefused };
  struct Case {
    const char* name;
    std::string runtime_mode;
    std::string edge_mode;
    bool profile;
    Outcome outcome;
  };
  const Case cases[] = {
      {"the runtime ends at once", "exit", "", true, Outcome::kEdge},
      {"the runtime never answers", "silent", "", true, Outcome::kEdge},
      // Edge would run on the user's own profile, where a running Edge
      // takes the command line over.
      {"no profile: Edge is not tried", "silent", "", false, Outcome::kRuntime},
      // A policy that forbids remote debugging ends Edge at once.
      {"Edge ends at once", "silent", "exit", true, Outcome::kRefused},
      {"Edge never answers either", "silent", "silent", true, Outcome::kRefused},
      {"both end at once", "exit", "exit", true, Outcome::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = fresh_folder("edge");
    const auto runtime = folder / "EdgeWebView" / "Application";
    const auto edge = folder / "Edge" / "Application";
    const auto runtime_browser =
        stand_in_copy(runtime / "120.0.1.0", L"msedgewebview2.exe", c.runtime_mode);
    const auto edge_browser = stand_in_copy(edge, L"msedge.exe", c.edge_mode);
    Registrations registrations;
    registrations.add(kChannels[0].runtime_id, "120.0.1.0", runtime);
    registrations.add(kEdgeStableId, "120.0.1.0", edge);
    const StandInLog log(folder / "log.txt");

    const auto found = find_browser_executable();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, utf8(runtime_browser));
    const auto profile = folder / "profile";
    std::vector<std::string> arguments = {"--no-first-run"};
    if (c.profile) arguments.push_back("--user-data-dir=" + utf8(profile / "EBWebView"));
    arguments.push_back("--app=data:text/html,");
    const auto begun = std::chrono::steady_clock::now();
    test::TestLoop loop;
    auto started = ChromiumProcess::launch(loop, *found, arguments);
    std::printf("[ %s ] the launch ended %lld ms after it began\n", c.name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - begun)
                                           .count()));

    if (c.outcome == Outcome::kRefused) {
      ASSERT_FALSE(started.ok());
      EXPECT_EQ(started.error().message(), kPipeRefusedText);
      // Neither browser is left running.
      const auto browsers = log.started();
      EXPECT_EQ(browsers.size(), 2u);
      for (const auto& [pid, line] : browsers) EXPECT_TRUE(process_ended(pid, 5s)) << line;
      continue;
    }
    ASSERT_TRUE(started.ok()) << started.error().message();
    ChromiumProcess& process = **started;
    if (c.outcome == Outcome::kRuntime) {
      // Kept without a wait for its answer.
      EXPECT_EQ(image_of(process.pid()), L"msedgewebview2.exe");
      process.shut_down(ChromiumProcess::kStartingGrace);
      continue;
    }
    // Edge got the runtime's arguments but for the profile: a sibling
    // folder of the runtime's, which it made.
    auto version = process.connection().call("Browser.getVersion", Json::object(), {}, 10s);
    ASSERT_TRUE(version.ok()) << version.error().message();
    EXPECT_EQ(version->value("executable", ""), utf8(edge_browser));
    std::vector<std::string> expected = arguments;
    expected[1] = "--user-data-dir=" + utf8(profile / "EdgeFallback");
    expected.push_back("--remote-debugging-pipe");
    EXPECT_EQ(version->value("arguments", std::vector<std::string>()), expected);
    EXPECT_TRUE(std::filesystem::is_directory(profile / "EdgeFallback"));
    EXPECT_EQ(process.shut_down(), 0);
  }
}

}  // namespace
}  // namespace quilmar::browser::chromium::win32
