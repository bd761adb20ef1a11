// Starts the real Chromium: these tests skip when none is installed.
#include "browser/chromium/chromium_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "browser/chromium/test_loop.h"

namespace quilmar::browser::chromium {
namespace {

// Whether `pid` runs (a zombie waiting for whoever reaps orphans does not).
bool running(long pid) {
  // The state letter follows the command name, which is in parentheses and may itself hold ')' or
  // spaces, so the search runs from the end and looks two characters past the last ')'; a missing
  // file (the process already reaped) reads nothing and counts as not running.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A browser that leaves a helper of its process group running, whether it
// dies or ignores Browser.close: ending it ends the helper too, so that
// nothing of it outlives us; waiting, or step by step from a loop that goes
// on meanwhile.
TEST(ChromiumProcessTest, NoHelperOutlivesTheBrowser) {
  // Two ways a browser can leave a helper behind, each ended by one of the two ways of ending that
  // ChromiumProcess offers.
  struct Case {
    const char* name;
    const char* last_line;  // of the browser's script, after starting its helper
    bool step_by_step;
  } cases[] = {
      {"dies, ended waiting", "exit 0", false},
      {"ignores Browser.close, ended step by step", "exec sleep 60", true},
  };
  // Short graces keep each case well under a second: a browser that ignores Browser.close is
  // forced after 200 ms, and the helpers are ended after another 200 ms.
  const ChromiumProcess::Grace grace{std::chrono::milliseconds(200),
                                     std::chrono::milliseconds(200)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char dir[] = "/tmp/quilmar-fake-browser-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string exe = std::string(dir) + "/browser";
    const std::string pid_file = std::string(dir) + "/helper.pid";
    {
      std::ofstream script(exe);
      // The fake browser starts a background sleep as its helper, writes the helper's pid to the
      // file named by its first argument, then either exits at once or replaces itself with a long
      // sleep that never answers.
      script << "#!/bin/sh\nsleep 60 &\necho $! > \"$1\"\n" << c.last_line << "\n";
    }
    ::chmod(exe.c_str(), 0755);
    test::TestLoop loop;
    // pid_file is the only argument, so the script sees it as $1; the fake never speaks the
    // protocol, so this launch must not wait for an answer.
    auto process = ChromiumProcess::launch(loop, exe, {pid_file});
    ASSERT_TRUE(process.ok()) << process.error().message();
    const int browser = (*process)->pid();
    long helper = 0;
    // Polls for up to about 5 s for the script to write the helper's pid; a file not yet written,
    // or still empty, leaves helper at 0.
    for (int i = 0; i < 500 && helper == 0; ++i) {
      std::ifstream in(pid_file);
      in >> helper;
      if (helper == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(helper, 0);
    if (c.step_by_step) {
      (*process)->begin_shut_down(grace);
      // The browser still runs: the first step cannot be the last.
      EXPECT_FALSE((*process)->advance_shut_down());
      EXPECT_TRUE(running(browser));
      // Up to 500 steps 10 ms apart, about 5 s, for a browser forced after 200 ms and helpers
      // ended 200 ms after that.
      for (int i = 0; i < 500 && !(*process)->advance_shut_down(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Once done, another step must still say done, since Step::kDone returns true at once.
      EXPECT_TRUE((*process)->advance_shut_down()) << "not done after 5 s";
      EXPECT_FALSE(running(browser));
    } else {
      (*process)->shut_down(grace);
    }
    // The helper may take a moment to go after it is ended; a zombie counts as not running, so
    // only a live helper fails the check.
    for (int i = 0; i < 100 && running(helper); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(running(helper)) << "the helper " << helper << " outlived the browser";
    std::filesystem::remove_all(dir);
  }
}

// Runs a headless browser with a fresh profile folder that is removed afterwards; the resolver
// rules map every host except localhost to not-found, so the browser reaches no network.
class ChromiumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto exe = find_browser_executable();
    if (!exe) GTEST_SKIP() << "no Chromium installed";
    char dir[] = "/tmp/quilmar-profile-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    profile_ = dir;
    auto process = ChromiumProcess::launch(
        loop_, *exe,
        {"--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--no-default-browser-check", "--disable-background-networking",
         "--disable-component-update", "--disable-sync",
         "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost", "--user-data-dir=" + profile_,
         "about:blank"});
    ASSERT_TRUE(process.ok()) << process.error().message();
    process_ = std::move(process).value();
  }
  void TearDown() override {
    // The process is reset before its profile is removed: its destructor ends the browser and its
    // helpers, which could otherwise still be writing into the folder.
    process_.reset();
    if (!profile_.empty()) std::filesystem::remove_all(profile_);
  }
  std::string profile_;
  test::TestLoop loop_;
  std::unique_ptr<ChromiumProcess> process_;
};

TEST_F(ChromiumTest, SpeaksTheProtocolAndShutsDownCleanly) {
  DevToolsConnection& c = process_->connection();
  // Browser.getVersion needs no session; the test only needs "Chrome" somewhere in the product
  // string.
  auto version = c.call("Browser.getVersion", nlohmann::ordered_json::object());
  ASSERT_TRUE(version.ok()) << version.error().message();
  EXPECT_NE(version->value("product", std::string()).find("Chrome"), std::string::npos);

  auto target = c.call("Target.createTarget", {{"url", "about:blank"}});
  ASSERT_TRUE(target.ok()) << target.error().message();
  // With flatten set, the session's commands go over this same connection, tagged with the
  // sessionId that call takes as its third argument.
  auto attached =
      c.call("Target.attachToTarget", {{"targetId", target->at("targetId")}, {"flatten", true}});
  ASSERT_TRUE(attached.ok()) << attached.error().message();
  const std::string session = attached->at("sessionId");
  auto result =
      c.call("Runtime.evaluate", {{"expression", "6 * 7"}, {"returnByValue", true}}, session);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->at("result").at("value"), 42);

  // An unknown method comes back as an error reply, which the connection turns into a failure
  // whose message begins with the method's name.
  auto bad = c.call("No.suchMethod", nlohmann::ordered_json::object());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind("No.suchMethod: ", 0), 0u);

  // With the default grace, a browser that closes on Browser.close exits with status 0.
  EXPECT_EQ(process_->shut_down(), 0);
}

}  // namespace
}  // namespace quilmar::browser::chromium
