/*
 * Checks launch_arguments() against whole expected argument lists, built partly from the generator
 * functions themselves, with each case a lambda that fills default LaunchInputs. The expectations
 * show the merging rule: every --host-resolver-rules, --ip-address-space-overrides,
 * --disable-features and --enable-features entry leaves its place and joins one switch of its
 * kind, emitted after everything else of ours and before the headed switches or about:blank. The
 * helpers route_hosts() and split_arguments() are checked on their own.
 */
#include "browser/chromium/launch_arguments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quilmar::browser::chromium {
namespace {

using ::testing::ElementsAre;

// Takes `a` by value, so expectations can be built from temporaries and nested.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(LaunchArguments, FromEveryInput) {
  // Its --disable-features entries merge with those of lighter_switches(), which is why they
  // reappear later joined with kLighter.
  const std::string kProgramArguments =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
      "--autoplay-policy=no-user-gesture-required";
  const RouteEndpoint kRoute{"127.1.2.3", 4567, {"ipc.localhost", "shell.localhost"}};
  const std::vector<std::string> kHygiene = hygiene_switches();
  // The feature list of lighter_switches(), spelled out so that the joined --disable-features
  // value can be written down.
  const std::string kLighter = "SpareRendererForSitePerProcess,NetworkTimeServiceQuerying";
  struct Case {
    const char* name;
    std::function<void(LaunchInputs&)> inputs;
    LaunchArguments expected;
  } cases[] = {
      {"headless with the tests' switches",
       [&](LaunchInputs& in) {
         in.browser_arguments = kProgramArguments;
         in.user_data_folder = "/home/ada/.local/share/xyz.quilmar.client/EBWebView";
         in.language = "de-DE";
         in.headless = true;
         in.platform_switches = {"--no-sandbox"};
         // The resolver rules and the overrides switch are merged, so in the expectation they move
         // after --ignore-certificate-errors, in the merged switches' fixed order, with
         // about:blank last because the browser is not embedded.
         in.extra_arguments = {std::string(kLoopbackOnlyRules), "--ignore-certificate-errors",
                               "--ip-address-space-overrides=127.0.0.1:8443=public"};
       },
       {joined(
            joined({"--autoplay-policy=no-user-gesture-required"}, kHygiene),
            {"--user-data-dir=/home/ada/.local/share/xyz.quilmar.client/EBWebView", "--lang=de-DE",
             "--headless", "--no-sandbox", "--ignore-certificate-errors",
             std::string(kLoopbackOnlyRules), "--ip-address-space-overrides=127.0.0.1:8443=public",
             "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection," + kLighter,
             "about:blank"}),
        {}}},
      {"headed on the loopback route: one rules switch, one overrides switch",
       [&](LaunchInputs& in) {
         in.browser_arguments = kProgramArguments;
         // Embedded: headed_switches() and the headed platform switches close the list instead of
         // about:blank.
         in.embedded = true;
         in.headed_platform_switches = {"--ozone-platform=x11"};
         // The route's entries are added before any argument is taken, so its MAP rules and its
         // =public override come first within their switches, ahead of the test's own entries.
         in.route = kRoute;
         in.extra_arguments = {std::string(kLoopbackOnlyRules),
                               "--ip-address-space-overrides=127.0.0.1:8443=public"};
       },
       {joined(
            joined({"--autoplay-policy=no-user-gesture-required"}, kHygiene),
            joined({"--host-resolver-rules=MAP ipc.localhost 127.1.2.3:4567, "
                    "MAP shell.localhost 127.1.2.3:4567, "
                    "MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1",
                    "--ip-address-space-overrides=127.1.2.3:4567=public,127.0.0.1:8443=public",
                    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection," + kLighter},
                   joined(headed_switches(), {"--ozone-platform=x11"}))),
        {}}},
      {"the user's switches join ours, the rest of theirs comes last",
       [&](LaunchInputs& in) {
         in.browser_arguments = kProgramArguments;
         in.embedded = true;
         in.route = kRoute;
         // The user's merged entries join ours after everything of ours (Theirs after kLighter,
         // MAP x.test after the route's rules); the rest keep their order in user_arguments, and
         // "a b" keeps its space because these arrive already split.
         in.user_arguments = {"--quilmar-extra=a b", "--disable-features=Theirs",
                              "--enable-features=Wanted",
                              "--host-resolver-rules=MAP x.test 1.2.3.4", "--second"};
       },
       {joined(joined({"--autoplay-policy=no-user-gesture-required"}, kHygiene),
               joined({"--host-resolver-rules=MAP ipc.localhost 127.1.2.3:4567, "
                       "MAP shell.localhost 127.1.2.3:4567, MAP x.test 1.2.3.4",
                       "--ip-address-space-overrides=127.1.2.3:4567=public",
                       "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection," +
                           kLighter + ",Theirs",
                       "--enable-features=Wanted"},
                      headed_switches())),
        {"--quilmar-extra=a b", "--second"}}},
      {"no profile, no language, empty switches dropped",
       [](LaunchInputs& in) {
         // Empty entries add nothing, so "--disable-features=" vanishes and "--enable-features="
         // yields no switch at all.
         in.browser_arguments = "--disable-features= --x";
         in.extra_arguments = {"--enable-features="};
       },
       {joined(joined({"--x"}, kHygiene), {"--disable-features=" + kLighter, "about:blank"}), {}}},
  };
  for (const Case& c : cases) {
    LaunchInputs inputs;
    c.inputs(inputs);
    const LaunchArguments got = launch_arguments(inputs);
    // ContainerEq names the elements that differ, which matters for lists this long.
    EXPECT_THAT(got.arguments, ::testing::ContainerEq(c.expected.arguments)) << c.name;
    EXPECT_THAT(got.user_arguments, ::testing::ContainerEq(c.expected.user_arguments)) << c.name;
  }
}

TEST(LaunchArguments, TheRouteServesExactlyTheNamesPagesUse) {
  EXPECT_THAT(route_hosts({"http://shell.*", "http://ipc.*", "http://test.*"}),
              ElementsAre("shell.localhost", "ipc.localhost", "test.localhost"));
  // Filters without "://" or not ending in ".*" give no host.
  EXPECT_THAT(route_hosts({"http://ipc.localhost", "nonsense"}), ::testing::IsEmpty());
}

TEST(LaunchArguments, ArgumentsSplitAtSpaces) {
  // The double space yields no empty argument.
  EXPECT_THAT(split_arguments("--a=1  --b --c=x,y"), ElementsAre("--a=1", "--b", "--c=x,y"));
}

}  // namespace
}  // namespace quilmar::browser::chromium
