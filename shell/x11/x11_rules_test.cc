/*
 * Table-driven checks of the X11 rules. They trace DPI text to scale, clamping included. They
 * trace sizes capped to the screen, uri-lists to paths, colour-scheme values to themes, and
 * profile folders to fixed-length instance names. The lines of the missing-browser dialog are
 * checked for three searches: nothing found, only Flatpaks found, and a bad QUILMAR_BROWSER.
 */
#include "shell/x11/x11_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/x11/missing_runtime_dialog.h"

namespace quilmar::shell::x11 {
namespace {

TEST(X11RulesTest, ScaleFromTheResourceDatabase) {
  struct Case {
    const char* name;
    std::string resources;
    double scale;
  };
  // Each value is traced through xft_dpi: 120 / 96 = 1.25 and 192 / 96 = 2. 1e-300 is positive and
  // finite, so it is clamped to kMinScale. Zero, negative, nan and inf are rejected outright and
  // give 1.0, not a clamped value.
  const Case cases[] = {
      {"absent", "Xcursor.size:\t24\n", 1.0},
      {"96", "Xft.dpi:\t96\n", 1.0},
      {"144 among others", "Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 1.5},
      {"fractional", "Xft.dpi: 120.0", 1.25},
      {"last one wins", "Xft.dpi:\t96\nXft.dpi:\t192\n", 2.0},
      {"not a number", "Xft.dpi:\tbig\n", 1.0},
      {"zero", "Xft.dpi:\t0\n", 1.0},
      {"negative", "Xft.dpi:\t-96\n", 1.0},
      {"a longer name", "Xft.dpix:\t192\n", 1.0},
      // Settings no desktop offers are clamped, never taken as they are.
      {"4000", "Xft.dpi:\t4000\n", kMaxScale},
      {"1e300", "Xft.dpi:\t1e300\n", kMaxScale},
      {"1e-300", "Xft.dpi:\t1e-300\n", kMinScale},
      {"-5", "Xft.dpi:\t-5\n", 1.0},
      {"nan", "Xft.dpi:\tnan\n", 1.0},
      {"inf", "Xft.dpi:\tinf\n", 1.0},
      {"highest a desktop offers", "Xft.dpi:\t384\n", 4.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(scale_from_resources(c.resources), c.scale) << c.name;
  }
}

TEST(X11RulesTest, WindowsFitTheScreen) {
  const PhysicalSize screen{1920, 1080};
  EXPECT_EQ(fit_to_screen({1440, 960}, screen), (PhysicalSize{1440, 960}));
  // Both sides exceed the screen, so the result is exactly the screen.
  EXPECT_EQ(fit_to_screen({5760, 3840}, screen), screen);  // 1440 × 960 at the largest scale
  EXPECT_EQ(fit_to_screen({800, 4000}, screen), (PhysicalSize{800, 1080}));
  // A default screen has zero sides, so the size passes unchanged.
  EXPECT_EQ(fit_to_screen({1440, 960}, {}), (PhysicalSize{1440, 960}));
}

TEST(X11RulesTest, DroppedUriListsBecomePaths) {
  struct Case {
    const char* name;
    std::string list;
    std::vector<std::string> paths;
  };
  // "file:/etc/passwd" has no authority and already starts with '/'. "%00" decodes to a NUL, so
  // that line is dropped.
  const Case cases[] = {
      {"two files in order",
       "file:///tmp/b.txt\r\nfile:///tmp/a.txt\r\n",
       {"/tmp/b.txt", "/tmp/a.txt"}},
      {"percent-decoded",
       "file:///tmp/with%20space/%C3%A9t%C3%A9.png",
       {"/tmp/with space/\xC3\xA9t\xC3\xA9.png"}},
      {"localhost and no host",
       "file://localhost/etc/hosts\nfile:/etc/passwd\n",
       {"/etc/hosts", "/etc/passwd"}},
      {"comments and blank lines", "# from a file manager\n\nfile:///x\n", {"/x"}},
      {"other schemes skipped",
       "https://example.com/a\nfile:///kept\nsmb://server/share\n",
       {"/kept"}},
      {"another host skipped", "file://elsewhere/tmp/a\n", {}},
      {"broken escapes skipped", "file:///a%2\nfile:///b%zz\nfile:///c%00d\nfile:///ok\n", {"/ok"}},
      {"no slash after the scheme", "file:relative\n", {}},
      {"fragment dropped", "file:///tmp/a#b\n", {"/tmp/a"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    // Paths are compared as strings so that order and exact bytes both count.
    for (const auto& path : uri_list_paths(c.list)) got.push_back(path.string());
    EXPECT_EQ(got, c.paths) << c.name;
  }
}

TEST(X11RulesTest, OnlyAPreferenceForDarkIsDark) {
  EXPECT_EQ(theme_from_color_scheme(0), Theme::kLight);
  EXPECT_EQ(theme_from_color_scheme(1), Theme::kDark);
  EXPECT_EQ(theme_from_color_scheme(2), Theme::kLight);
  // 7 stands for any value the portal does not define.
  EXPECT_EQ(theme_from_color_scheme(7), Theme::kLight);
}

TEST(X11RulesTest, InstanceFilesDifferByProfile) {
  const std::string stem = instance_file_stem("/home/a/.local/share/xyz.quilmar.client");
  EXPECT_EQ(stem, instance_file_stem("/home/a/.local/share/xyz.quilmar.client"));
  EXPECT_NE(stem, instance_file_stem("/tmp/other-profile"));
  // Short for any path: it goes into a socket's address.
  EXPECT_EQ(instance_file_stem(std::string(4096, 'x')).size(), stem.size());
  // 25 is "instance-" plus 16 hex digits.
  EXPECT_EQ(stem.size(), 25u);
}

// What the missing-browser window says: the choices and how to install
// one; why a Flatpak found cannot serve; a bad QUILMAR_BROWSER alone.
TEST(X11RulesTest, MissingBrowserText) {
  using ::testing::ElementsAre;
  using ::testing::HasSubstr;
  browser::chromium::BrowserSearch nothing;
  // A default search, with no Flatpaks and no error, gives the six plain lines.
  const auto plain = missing_runtime_lines(nothing);
  EXPECT_THAT(plain, ElementsAre(kNoBrowserLine, "", kBrowserChoicesLine, kInstallLine,
                                 kInstallCommandLine, kStartAgainLine));

  browser::chromium::BrowserSearch flatpaks;
  flatpaks.flatpaks = {"org.chromium.Chromium", "com.brave.Browser"};
  auto lines = missing_runtime_lines(flatpaks);
  // Found Flatpaks add three lines after the plain ones. The second of them is kFlatpakLine, and
  // the last joins the ids with ", " and ends with a full stop.
  ASSERT_EQ(lines.size(), plain.size() + 3);
  EXPECT_EQ(lines[plain.size() + 1], kFlatpakLine);
  EXPECT_EQ(lines.back(), "Found, but not usable: org.chromium.Chromium, com.brave.Browser.");

  browser::chromium::BrowserSearch bad;
  bad.error = "QUILMAR_BROWSER names \"/x\", which is not an executable file";
  // An error replaces the whole text: the error gains a full stop and is followed by a blank line
  // and kCorrectChoiceLine.
  EXPECT_THAT(missing_runtime_lines(bad),
              ElementsAre("QUILMAR_BROWSER names \"/x\", which is not an executable file.", "",
                          kCorrectChoiceLine));
}

}  // namespace
}  // namespace quilmar::shell::x11
