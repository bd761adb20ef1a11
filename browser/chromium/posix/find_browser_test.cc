// Finding the browser the user has, over a system laid out in a scratch
// folder: stand-in executables at the real names, PATH folders of its own.
#include "browser/chromium/posix/find_browser.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quilmar::browser::chromium {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary root, with PATH set to that root's /usr/local/bin and then its
// /usr/bin; files are made beneath the root, where the search also resolves its fixed paths.
class FindBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place and creates a folder with a unique name.
    char dir[] = "/tmp/quilmar-find-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    // Made canonical so that the root matches what canonical() yields inside the search, for
    // instance when /tmp is a link.
    root_ = fs::canonical(dir).string();
    inputs_.root = root_;
    inputs_.path = root_ + "/usr/local/bin:" + root_ + "/usr/bin";
    inputs_.data_home = root_ + "/home/ada/.local/share";
  }
  void TearDown() override { fs::remove_all(root_); }

  // A stand-in executable at `path` (beneath the root).
  std::string make(const std::string& path, fs::perms mode = fs::perms(0755)) {
    // path must begin with '/', since it is appended to the root as is. The file is a one-line
    // shell script whose mode is set afterwards, so 0644 makes it non-executable.
    const std::string file = root_ + path;
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file) << "#!/bin/sh\n";
    fs::permissions(file, mode);
    return file;
  }
  std::string found() {
    const auto search = search_browser(inputs_);
    // Strips the root so that expectations read as system paths.
    return search.browser ? search.browser->executable.substr(root_.size()) : "(none)";
  }

  std::string root_;
  BrowserSearchInputs inputs_;
};

TEST_F(FindBrowserTest, EachPlaceWinsOverEveryPlaceAfterIt) {
  // The documented order, PATH names as they sit in /usr/bin.
  const std::vector<std::string> order = {
      "/usr/lib/chromium/chromium",
      "/usr/bin/chromium",
      "/snap/bin/chromium",
      "/usr/bin/chromium-browser",
      "/usr/bin/google-chrome-stable",
      "/opt/google/chrome/chrome",
      "/usr/bin/microsoft-edge-stable",
      "/opt/microsoft/msedge/msedge",
      "/usr/bin/brave-browser",
      "/opt/brave.com/brave/brave",
  };
  // Installs the places from the last backwards, so each step adds a place ahead of all the
  // installed ones, and that place must then win. Counting down with first-- > 0 visits indexes 9
  // to 0 without unsigned wrap-around.
  for (std::size_t first = order.size(); first-- > 0;) {
    make(order[first]);
    EXPECT_EQ(found(), order[first]) << "with everything from it on installed";
  }
}

TEST_F(FindBrowserTest, WhatIsPassedOver) {
  EXPECT_EQ(found(), "(none)");
  // Both a non-executable file at a fixed path and a folder at a PATH name are passed over.
  make("/usr/lib/chromium/chromium", fs::perms(0644));
  fs::create_directories(root_ + "/usr/local/bin/chromium");
  make("/usr/bin/brave-browser");
  EXPECT_EQ(found(), "/usr/bin/brave-browser") << "a file not executable, a folder";

  // Names come in the documented order whatever the folders' order on PATH.
  make("/usr/local/bin/google-chrome-stable");
  make("/usr/bin/chromium-browser");
  EXPECT_EQ(found(), "/usr/bin/chromium-browser");

  // A Flatpak's exported command under a browser's name cannot take our pipe.
  const std::string exported = make(
      "/var/lib/flatpak/app/org.chromium.Chromium/current/active/export/bin/org.chromium.Chromium");
  // The folder is replaced by a link whose target contains /flatpak/app/, so it is passed over and
  // the previous winner stays.
  fs::remove(root_ + "/usr/local/bin/chromium");
  fs::create_symlink(exported, root_ + "/usr/local/bin/chromium");
  EXPECT_EQ(found(), "/usr/bin/chromium-browser");
}

TEST_F(FindBrowserTest, UbuntusSnapAndItsProfile) {
  // /snap/bin/chromium links to the snap launcher, which picks the snap by
  // the name it is started as: that name is what is started.
  make("/usr/bin/snap");
  fs::create_directories(root_ + "/snap/bin");
  // The link points at the launcher by its rooted path; snap_of strips the root from the resolved
  // target to recognize /usr/bin/snap.
  fs::create_symlink(root_ + "/usr/bin/snap", root_ + "/snap/bin/chromium");
  auto search = search_browser(inputs_);
  ASSERT_TRUE(search.browser);
  EXPECT_EQ(search.browser->executable, root_ + "/snap/bin/chromium");
  EXPECT_EQ(search.browser->snap, "chromium");
  EXPECT_EQ(snap_profile_folder(*search.browser, "/home/ada", "xyz.quilmar.client"),
            "/home/ada/snap/chromium/common/xyz.quilmar.client");
  // An empty home is not absolute, so there is no folder.
  EXPECT_EQ(snap_profile_folder(*search.browser, "", "xyz.quilmar.client"), std::nullopt);

  // The same snap through PATH (/snap/bin on it), and a path inside a snap.
  inputs_.path = root_ + "/snap/bin";
  search = search_browser(inputs_);
  ASSERT_TRUE(search.browser);
  EXPECT_EQ(search.browser->snap, "chromium");
  // An explicit path under /snap/<name>/ names the snap directly, without the launcher.
  inputs_.explicit_choice = make("/snap/brave/current/opt/brave.com/brave/brave");
  search = search_browser(inputs_);
  ASSERT_TRUE(search.browser);
  EXPECT_EQ(search.browser->snap, "brave");

  inputs_.explicit_choice.clear();
  // The first table entry now wins over the snap, and a browser outside any snap gets no snap
  // profile folder.
  make("/usr/lib/chromium/chromium");
  search = search_browser(inputs_);
  ASSERT_TRUE(search.browser);
  EXPECT_EQ(search.browser->snap, "");
  EXPECT_EQ(snap_profile_folder(*search.browser, "/home/ada", "xyz.quilmar.client"), std::nullopt);
}

TEST_F(FindBrowserTest, QuilmarBrowserIsCheckedFirstAndNeverFallsBack) {
  make("/usr/lib/chromium/chromium");
  const std::string edge = make("/opt/microsoft/msedge/msedge");
  make("/usr/bin/google-chrome-stable");
  make("/usr/bin/not-executable", fs::perms(0644));
  make("/var/lib/flatpak/exports/bin/com.google.Chrome");

  // An empty executable means the row expects no browser and the given error.
  struct Row {
    const char* name;
    std::string value;
    std::string executable;  // beneath the root; empty: an error
    std::string error;
  };
  // Browsers installed at other places must never replace a failing value; each row checks that
  // the error text matches exactly.
  const std::vector<Row> rows = {
      {"a path", edge, "/opt/microsoft/msedge/msedge", ""},
      {"a name on PATH", "google-chrome-stable", "/usr/bin/google-chrome-stable", ""},
      {"a missing file", root_ + "/nowhere/chrome", "",
       "QUILMAR_BROWSER names \"" + root_ + "/nowhere/chrome\", which is not an executable file"},
      {"a file not executable", root_ + "/usr/bin/not-executable", "",
       "QUILMAR_BROWSER names \"" + root_ +
           "/usr/bin/not-executable\", which is not an "
           "executable file"},
      {"a name not on PATH", "brave-browser", "",
       "QUILMAR_BROWSER names \"brave-browser\", which is no program on PATH"},
      {"a Flatpak", root_ + "/var/lib/flatpak/exports/bin/com.google.Chrome", "",
       "QUILMAR_BROWSER names \"" + root_ +
           "/var/lib/flatpak/exports/bin/com.google.Chrome\", a Flatpak browser, which cannot "
           "take the pipe QUILMAR drives it through"},
  };
  for (const Row& row : rows) {
    inputs_.explicit_choice = row.value;
    const auto search = search_browser(inputs_);
    if (row.executable.empty()) {
      EXPECT_FALSE(search.browser) << row.name;
    } else {
      ASSERT_TRUE(search.browser) << row.name;
      EXPECT_EQ(search.browser->executable, root_ + row.executable) << row.name;
    }
    EXPECT_EQ(search.error, row.error) << row.name;
  }
}

TEST_F(FindBrowserTest, FixedFolderIsAuthoritative) {
  make("/usr/lib/chromium/chromium");
  inputs_.fixed_folder = root_ + "/runtime";
  fs::create_directories(inputs_.fixed_folder);
  // The folder exists but holds none of the names, so nothing is found even though a system
  // browser is installed.
  EXPECT_EQ(found(), "(none)");
  make("/runtime/chrome", fs::perms(0644));
  EXPECT_EQ(found(), "(none)") << "not executable yet";
  fs::permissions(root_ + "/runtime/chrome", fs::perms(0755));
  EXPECT_EQ(found(), "/runtime/chrome");
}

TEST_F(FindBrowserTest, FlatpakBrowsersAreNamedWhenNothingElseIs) {
  make("/var/lib/flatpak/exports/bin/com.brave.Browser");
  make("/home/ada/.local/share/flatpak/exports/bin/org.chromium.Chromium");
  // An id outside kFlatpakIds is ignored. The list follows kFlatpakIds order, not the order of the
  // folders, and includes the user folder under data_home.
  make("/var/lib/flatpak/exports/bin/org.gimp.GIMP");
  auto search = search_browser(inputs_);
  EXPECT_FALSE(search.browser);
  EXPECT_EQ(search.flatpaks,
            (std::vector<std::string>{"org.chromium.Chromium", "com.brave.Browser"}));
  // Once a usable browser exists, the Flatpak scan never runs and the list stays empty.
  make("/opt/google/chrome/chrome");
  search = search_browser(inputs_);
  EXPECT_TRUE(search.browser);
  EXPECT_TRUE(search.flatpaks.empty());
}

}  // namespace
}  // namespace quilmar::browser::chromium
