// quilmar-setup-helper itself under Wine, where no WebView2 runtime is
// installed: what it downloads from a loopback server is refused unless
// Microsoft signed it (nothing here is), and never runs; a client that
// will not close is reported once the deadline has passed.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "packaging/windows/test/test_support.h"

namespace quilmar::packaging::windows::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

// Empties any folder of that name left by an earlier run, so each test starts from an empty folder
// of its own.
fs::path fresh_folder(const std::string& name) {
  const auto folder = fs::temp_directory_path() / ("quilmar-helper-" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Our download folders beneath the temporary folder.
int download_folders() {
  // Counts entries starting with the prefix make_folder uses, so an equal count before and after
  // shows each helper run removed its download folder.
  int count = 0;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    count += entry.path().filename().string().starts_with("quilmar-runtime-");
  }
  return count;
}

TEST(SetupHelperTest, WhatIsDownloadedRunsOnlyWhenMicrosoftSignedIt) {
  const std::string stand_in = read_file(wide(QUILMAR_STAND_IN_BOOTSTRAPPER));
  ASSERT_FALSE(stand_in.empty());
  const auto folder = fresh_folder("download");
  const fs::path marker = folder / "ran.txt";
  struct Row {
    const char* name;
    int status;
    std::string body;
    std::string said;
  };
  const std::vector<Row> rows = {
      {"an unsigned program", 200, stand_in,
       "The download was not run: its signature does not verify"},
      {"not found", 404, "gone", "The download failed: the server answered 404"},
      {"not a program", 200, "<html>a sign-in page</html>",
       "The download was not run: its signature does not verify"},
  };
  const int folders_before = download_folders();
  for (const Row& row : rows) {
    fs::remove(marker);
    // Port 0 lets the system choose a free port, which port() reads back.
    LoopbackServer server("127.0.0.1", 0, row.status, row.body);
    ASSERT_TRUE(server.listening());
    const std::string link =
        "http://127.0.0.1:" + std::to_string(server.port()) + "/MicrosoftEdgeWebview2Setup.exe";
    Child helper(wide(QUILMAR_SETUP_HELPER), L"runtime \"" + wide(link) + L"\"",
                 {{L"QUILMAR_BOOTSTRAPPER_MARKER", marker.wstring()}});
    ASSERT_TRUE(helper.started());
    // Status 1 is the helper's answer when the runtime ends up not installed.
    EXPECT_EQ(helper.wait(), 1u) << row.name << "\n" << helper.output();
    EXPECT_THAT(helper.output(), HasSubstr(row.said)) << row.name;
    EXPECT_THAT(helper.output(), Not(HasSubstr("Installing"))) << row.name;
    // Exactly one request per run: the helper does not retry.
    EXPECT_THAT(server.requests(),
                ::testing::ElementsAre("GET /MicrosoftEdgeWebview2Setup.exe HTTP/1.1"))
        << row.name;
    EXPECT_FALSE(fs::exists(marker)) << row.name << ": the download ran";
  }
  EXPECT_EQ(download_folders(), folders_before) << "a download folder was left behind";
  fs::remove_all(folder);
}

TEST(SetupHelperTest, NothingIsDownloadedWhenTheProgramFindsARuntime) {
  const auto folder = fresh_folder("present");
  fs::copy_file(wide(QUILMAR_STAND_IN_BROWSER), folder / "msedgewebview2.exe");
  LoopbackServer server("127.0.0.1", 0, 404, "");
  ASSERT_TRUE(server.listening());
  Child helper(wide(QUILMAR_SETUP_HELPER),
               L"runtime http://127.0.0.1:" + std::to_wstring(server.port()) + L"/setup.exe",
               {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder.wstring()}});
  ASSERT_TRUE(helper.started());
  EXPECT_EQ(helper.wait(), 0u) << helper.output();
  EXPECT_THAT(helper.output(), HasSubstr("The WebView2 Runtime is installed."));
  EXPECT_TRUE(server.requests().empty());
  fs::remove_all(folder);
}

TEST(SetupHelperTest, AClientThatStaysIsAskedAndReportedAtTheDeadline) {
  const auto folder = fresh_folder("close");
  const fs::path program = folder / "quilmar.exe";
  fs::copy_file(wide(QUILMAR_STUBBORN_CLIENT), program);
  // With nothing running, a one-second close exits 0.
  Child none(wide(QUILMAR_SETUP_HELPER), L"close \"" + program.wstring() + L"\" 1");
  EXPECT_EQ(none.wait(), 0u) << "nothing runs: " << none.output();

  Child stays(program.wstring(), L"");
  ASSERT_TRUE(stays.started());
  ASSERT_TRUE(eventually([&] { return stays.output().find("window open") != std::string::npos; }));
  // Another program's windows of the same class are left alone.
  Child elsewhere(wide(QUILMAR_SETUP_HELPER),
                  L"close \"" + (folder / "other" / "quilmar.exe").wstring() + L"\" 1");
  // No client was started from a path in this nonexistent folder, so the running client must not
  // be asked to close.
  EXPECT_EQ(elsewhere.wait(), 0u) << elsewhere.output();
  EXPECT_THAT(stays.output(), Not(HasSubstr("asked to close")));

  Child helper(wide(QUILMAR_SETUP_HELPER), L"close \"" + program.wstring() + L"\" 1");
  EXPECT_EQ(helper.wait(), 1u) << helper.output();
  EXPECT_THAT(helper.output(), HasSubstr("QUILMAR is still running."));
  EXPECT_TRUE(stays.running());
  EXPECT_THAT(stays.output(), HasSubstr("asked to close"));
}

TEST(SetupHelperTest, AWrongCommandLineIsRefused) {
  // Each is refused with 64: no arguments, runtime without a link, close without a program, a
  // seconds value that _wtoi reads as 0, and an unknown command.
  for (const wchar_t* arguments : {L"", L"runtime", L"close", L"close x.exe soon", L"install"}) {
    Child helper(wide(QUILMAR_SETUP_HELPER), arguments);
    EXPECT_EQ(helper.wait(), 64u) << narrow(arguments);
  }
}

}  // namespace
}  // namespace quilmar::packaging::windows::testing
