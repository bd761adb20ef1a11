/*
 * Tests the window model's pure rules: which style bits a set of window flags gives, which native
 * operations and in what order turn one flag set into another, the client and tracking sizes
 * derived from a config at a given scale, how a DPI change resizes and places a window, and which
 * theme a window gets. Each rule is checked against a table of cases, each labelled with
 * SCOPED_TRACE. Operation lists and style words are compared as the text `describe` renders, so a
 * failure shows readable operation names rather than variant contents.
 */
#include "shell/window_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quilmar::shell {

// Kept in this namespace rather than the anonymous one so gtest's printer can find them by
// argument-dependent lookup when it prints a failing Rect or size.
void PrintTo(const Rect& r, std::ostream* os) {
  *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
void PrintTo(const SignedSize& s, std::ostream* os) { *os << s.width << " x " << s.height; }
void PrintTo(const PhysicalSize& s, std::ostream* os) { *os << s.width << " x " << s.height; }

namespace {

using enum WindowFlag;
using namespace win32;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The definition of the program's window, as far as these rules read it.
WindowConfig main_window() {
  // Requests a 1440 x 960 client with a 1024 x 720 minimum; later cases scale these numbers, e.g.
  // the minimum at 150 % becomes 1536 x 1080.
  WindowConfig config;
  config.label = "main";
  config.title = "QUILMAR";
  config.width = 1440;
  config.height = 960;
  config.min_width = 1024;
  config.min_height = 720;
  return config;
}

// Renders each operation in order so ElementsAreArray can compare whole sequences and print the
// mismatching step.
std::vector<std::string> describe_all(const std::vector<NativeOp>& ops) {
  std::vector<std::string> text;
  for (const NativeOp& op : ops) text.push_back(describe(op));
  return text;
}

// Borrows describe's rendering of a SetStyles operation and keeps the ten characters from offset
// 10, where its first value is printed, so both sides of a style comparison are formatted the same
// way.
std::string hex(std::uint32_t v) { return describe(op::SetStyles{v, 0}).substr(10, 10); }

TEST(WindowStyleTest, StylesFollowTheFlags) {
  const WindowFlags main = initial_flags(main_window());
  // The style the main window's initial flags should give: caption, system menu, sizing border and
  // both boxes, without WS_VISIBLE because the window starts hidden.
  constexpr std::uint32_t kMainStyle =
      kWsCaption | kWsSysMenu | kWsClipSiblings | kWsSizeBox | kWsMaximizeBox | kWsMinimizeBox;
  constexpr std::uint32_t kMainEx = kWsExAcceptFiles | kWsExWindowEdge | kWsExAppWindow;
  struct Case {
    const char* name;
    WindowFlags flags;
    std::uint32_t style;
    std::uint32_t ex_style;
  };
  // Each case toggles one or two flags on the main set. Fullscreen keeps only WS_CLIPSIBLINGS, and
  // only the exclusive kind adds topmost. Leaving the taskbar drops only the app-window bit, and
  // an undecorated child loses its caption and gains WS_CHILD.
  const Case cases[] = {
      {"main at creation", main, kMainStyle, kMainEx},
      {"main shown", main.with(kVisible), kMainStyle | kWsVisible, kMainEx},
      {"maximized", main.with(kVisible).with(kMaximized), kMainStyle | kWsVisible | kWsMaximize,
       kMainEx},
      {"minimized", main.with(kMinimized), kMainStyle | kWsMinimize, kMainEx},
      {"fixed size", main.with(kResizable, false).with(kMaximizable, false),
       kWsCaption | kWsSysMenu | kWsClipSiblings | kWsMinimizeBox, kMainEx},
      {"off the taskbar", main.with(kOnTaskbar, false), kMainStyle,
       kWsExAcceptFiles | kWsExWindowEdge},
      {"always on top", main.with(kAlwaysOnTop), kMainStyle, kMainEx | kWsExTopmost},
      {"exclusive fullscreen", main.with(kExclusiveFullscreen), kWsClipSiblings,
       kMainEx | kWsExTopmost},
      {"borderless fullscreen", main.with(kBorderlessFullscreen), kWsClipSiblings, kMainEx},
      {"not focusable", main.with(kFocusable, false), kMainStyle, kMainEx | kWsExNoActivate},
      {"click-through", main.with(kIgnoreCursorEvents), kMainStyle,
       kMainEx | kWsExLayered | kWsExTransparent},
      {"right to left", main.with(kRightToLeft), kMainStyle,
       kMainEx | kWsExLayoutRtl | kWsExRtlReading | kWsExRight},
      {"owned pop-up", main.with(kPopup), kMainStyle | kWsPopup, kMainEx},
      {"undecorated child", main.with(kChild).with(kDecorations, false),
       kWsSysMenu | kWsClipSiblings | kWsSizeBox | kWsMaximizeBox | kWsMinimizeBox | kWsChild,
       kWsExAcceptFiles | kWsExWindowEdge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The extended style is checked separately so a case can fail on one word and still report the
    // other.
    EXPECT_EQ(hex(window_style(c.flags)), hex(c.style));
    EXPECT_EQ(hex(window_ex_style(c.flags)), hex(c.ex_style));
  }
}

TEST(WindowStyleTest, InitialFlagsOfMain) {
  const WindowFlags flags = initial_flags(main_window());
  // The main config should start resizable, closable, on the taskbar, decorated and focusable.
  for (WindowFlag f : {kResizable, kMinimizable, kMaximizable, kClosable, kOnTaskbar, kDecorations,
                       kUndecoratedShadow, kFocusable}) {
    EXPECT_TRUE(flags.has(f)) << static_cast<std::uint32_t>(f);
  }
  // It should also start hidden, not maximized, not topmost, not a pop-up and not transparent.
  for (WindowFlag f : {kVisible, kMaximized, kDontFocus, kAlwaysOnTop, kPopup, kTransparent}) {
    EXPECT_FALSE(flags.has(f)) << static_cast<std::uint32_t>(f);
  }
  WindowConfig unfocused = main_window();
  // Clearing focus must turn into kDontFocus, which later selects SW_SHOWNOACTIVATE.
  unfocused.focus = false;
  unfocused.closable = false;  // closable is always set at creation
  EXPECT_TRUE(initial_flags(unfocused).has(kDontFocus));
  EXPECT_TRUE(initial_flags(unfocused).has(kClosable));
}

TEST(ApplyDifferenceTest, OperationsInOrder) {
  const WindowFlags main = initial_flags(main_window());
  const WindowFlags shown = main.with(kVisible);
  // The expected text of the style write for the main flags, used by the creation case where the
  // old flags are all clear.
  const std::string main_styles =
      describe(op::SetStyles{window_style(main), window_ex_style(main)});
  struct Case {
    const char* name;
    WindowFlags from;
    WindowFlags to;
    std::vector<std::string> ops;
  };
  // Orders the tables expect: a show-state change (maximize, restore, minimize) comes first, then
  // any z-order change with its repaint, then the close menu item, then a style write wrapped in
  // SetRetainMaximized(1) and (0) around SetWindowPos with SWP_FRAMECHANGED, and the final
  // ShowWindow last. Only identical flags give an empty list.
  const Case cases[] = {
      {"no change", shown, shown, {}},
      {"initial flags at creation",
       {},
       main,
       {"EnableMenuItem(SC_CLOSE, MF_ENABLED)", "ShowWindow(SW_HIDE)", "SetRetainMaximized(1)",
        main_styles, "SetWindowPos(SWP_FRAMECHANGED | SWP_NOACTIVATE)", "SetRetainMaximized(0)"}},
      {"shown during creation",
       main,
       shown,
       {"EnableMenuItem(SC_CLOSE, MF_ENABLED)", "ShowWindow(SW_SHOW)"}},
      {"shown without focus",
       main.with(kDontFocus),
       shown.with(kDontFocus),
       {"EnableMenuItem(SC_CLOSE, MF_ENABLED)", "ShowWindow(SW_SHOWNOACTIVATE)"}},
      {"hidden at exit",
       shown,
       main,
       {"EnableMenuItem(SC_CLOSE, MF_ENABLED)", "ShowWindow(SW_HIDE)"}},
      {"maximized",
       shown,
       shown.with(kMaximized),
       {"ShowWindow(SW_SHOWMAXIMIZED)", "EnableMenuItem(SC_CLOSE, MF_ENABLED)",
        "ShowWindow(SW_SHOW)"}},
      {"restored from maximized",
       shown.with(kMaximized),
       shown,
       {"ShowWindow(SW_RESTORE)", "EnableMenuItem(SC_CLOSE, MF_ENABLED)", "ShowWindow(SW_SHOW)"}},
      {"minimized",
       shown,
       shown.with(kMinimized),
       {"ShowWindow(SW_MINIMIZE)", "EnableMenuItem(SC_CLOSE, MF_ENABLED)", "ShowWindow(SW_SHOW)"}},
      {"close disabled",
       shown,
       shown.with(kClosable, false),
       {"EnableMenuItem(SC_CLOSE, MF_GRAYED)", "ShowWindow(SW_SHOW)"}},
      {"always on top",
       shown,
       shown.with(kAlwaysOnTop),
       {"SetWindowPos(HWND_TOPMOST)", "InvalidateRgn", "EnableMenuItem(SC_CLOSE, MF_ENABLED)",
        "ShowWindow(SW_SHOW)"}},
      {"always on bottom off",
       shown.with(kAlwaysOnBottom),
       shown,
       {"SetWindowPos(HWND_NOTOPMOST)", "InvalidateRgn", "EnableMenuItem(SC_CLOSE, MF_ENABLED)",
        "ShowWindow(SW_SHOW)"}},
      {"not resizable",
       shown,
       shown.with(kResizable, false),
       {"EnableMenuItem(SC_CLOSE, MF_ENABLED)", "SetRetainMaximized(1)",
        describe(
            op::SetStyles{window_style(shown.with(kResizable, false)), window_ex_style(shown)}),
        "SetWindowPos(SWP_FRAMECHANGED | SWP_NOACTIVATE)", "SetRetainMaximized(0)",
        "ShowWindow(SW_SHOW)"}},
      {"exclusive fullscreen is topmost and activates",
       shown,
       shown.with(kExclusiveFullscreen),
       {"SetWindowPos(HWND_TOPMOST)", "InvalidateRgn", "EnableMenuItem(SC_CLOSE, MF_ENABLED)",
        "SetRetainMaximized(1)",
        describe(op::SetStyles{window_style(shown.with(kExclusiveFullscreen)),
                               window_ex_style(shown.with(kExclusiveFullscreen))}),
        "SetWindowPos(SWP_FRAMECHANGED)", "SetRetainMaximized(0)", "ShowWindow(SW_SHOW)"}},
      {"styles of a minimized window stay",
       shown.with(kMinimized),
       shown.with(kMinimized).with(kInSizeMove),
       {"EnableMenuItem(SC_CLOSE, MF_ENABLED)", "SetRetainMaximized(1)",
        "SetWindowPos(SWP_FRAMECHANGED | SWP_NOACTIVATE)", "SetRetainMaximized(0)",
        "ShowWindow(SW_SHOW)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ElementsAreArray checks both the operations and their order, since the order is part of each
    // rule.
    EXPECT_THAT(describe_all(apply_difference(c.from, c.to)), ElementsAreArray(c.ops));
  }
}

// Shows a hidden window and clears kResizable in one step: the style write must leave WS_VISIBLE
// clear so only the final ShowWindow makes the window appear.
TEST(ApplyDifferenceTest, StylesWrittenWhileHiddenLeaveVisibleOut) {
  const WindowFlags hidden = initial_flags(main_window());
  const auto ops = apply_difference(hidden, hidden.with(kVisible).with(kResizable, false));
  bool found = false;
  for (const NativeOp& o : ops) {
    if (const auto* styles = std::get_if<op::SetStyles>(&o)) {
      found = true;
      // WS_VISIBLE written into the styles would show the window before its frame change is done.
      EXPECT_EQ(styles->style & kWsVisible, 0u);
    }
  }
  // Without this a list with no SetStyles would pass the loop vacuously.
  EXPECT_TRUE(found);
  EXPECT_EQ(describe(ops.back()), "ShowWindow(SW_SHOW)");
}

TEST(WindowSizeTest, InitialClientSize) {
  // Constraints come from the main config, so the minimum is 1024 x 720 logical pixels.
  const SizeConstraints main = constraints_from(main_window());
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    LogicalSize requested;
    SizeConstraints constraints;
    double scale;
    SignedSize expected;
  };
  // Traces: 1440 x 960 at 125 % is 1800 x 1200. 800 x 600 at 150 % gives 1200 x 900, which the
  // scaled minimum lifts to 1536 x 1080. A physical minimum width of 2000 stays below 1440 x 2 =
  // 2880, and a physical maximum height of 1000 caps 960 x 2 = 1920. When the minimum exceeds the
  // maximum the minimum wins. NaN and negatives become 0, and 5e9 and 1e30 stop at the int32
  // maximum.
  const Case cases[] = {
      {"main at 100 %", {1440, 960}, main, 1.0, {1440, 960}},
      {"main at 125 %", {1440, 960}, main, 1.25, {1800, 1200}},
      {"main at 150 %", {1440, 960}, main, 1.5, {2160, 1440}},
      {"main at 200 %", {1440, 960}, main, 2.0, {2880, 1920}},
      {"below the minimum at 150 %", {800, 600}, main, 1.5, {1536, 1080}},
      {"above a maximum", {1440, 960}, {{}, {}, Length{1200}, Length{900}}, 1.0, {1200, 900}},
      {"physical limits do not scale",
       {1440, 960},
       {Length{2000, false}, {}, {}, Length{1000, false}},
       2.0,
       {2880, 1000}},
      {"a minimum above the maximum wins",
       {1440, 960},
       {Length{1024}, Length{720}, Length{800}, Length{600}},
       1.0,
       {1024, 720}},
      {"half pixels round away from zero", {100.5, 100.25}, {}, 1.0, {101, 100}},
      {"not a number gives nothing", {kNaN, 10}, {}, 1.0, {0, 10}},
      {"negative gives nothing", {-5, 10}, {}, 1.0, {0, 10}},
      {"beyond int stays at its maximum",
       {5e9, 1e30},
       {},
       1.0,
       {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SignedSize size = initial_client_size(c.requested, c.constraints, c.scale);
    EXPECT_EQ(size.width, c.expected.width);
    EXPECT_EQ(size.height, c.expected.height);
  }
  // round_to_pixels saturates at the unsigned 32-bit maximum, while initial_client_size caps at
  // the signed one.
  EXPECT_EQ(round_to_pixels(1e20), std::numeric_limits<std::uint32_t>::max());
}

TEST(WindowSizeTest, TrackSizesAddTheFrame) {
  const SizeConstraints main = constraints_from(main_window());
  // The frame adds 8 + 8 = 16 pixels across and 31 + 8 = 39 down, and is not scaled: at 150 % the
  // minimum is 1536 + 16 = 1552 by 1080 + 39 = 1119.
  const FrameInsets frame{8, 31, 8, 8};  // caption and sizing border at 100 %
  const SignedSize system_min{136, 39};
  const SignedSize system_max{3862, 2182};
  struct Case {
    const char* name;
    SizeConstraints constraints;
    double scale;
    SignedSize min;
    std::optional<SignedSize> max;
  };
  // With no minimum, the system's 136 x 39 plus the frame gives 152 x 78. A maximum width alone
  // still yields a maximum: 1600 x 2 + 16 = 3216 across, and the height comes from the system's
  // 2182 + 39 = 2221. With no maximum at all, max stays empty.
  const Case cases[] = {
      {"main at 100 %", main, 1.0, {1040, 759}, std::nullopt},
      {"main at 150 %: client at least 1536 x 1080", main, 1.5, {1552, 1119}, std::nullopt},
      {"no minimum takes the system's", {}, 1.0, {152, 78}, std::nullopt},
      {"a maximum width alone", {{}, {}, Length{1600}, {}}, 2.0, {152, 78}, SignedSize{3216, 2221}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrackSizes sizes = track_sizes(c.constraints, c.scale, system_min, system_max, frame);
    EXPECT_EQ(sizes.min, c.min);
    EXPECT_EQ(sizes.max, c.max);
  }
}

TEST(DpiChangeTest, NewClientSize) {
  struct Case {
    const char* name;
    double old_scale;
    std::uint32_t dpi;
    PhysicalSize client;
    bool maximized;
    bool drag_full_windows;
    std::optional<PhysicalSize> expected;
  };
  // The client scales by the new DPI over 96, divided by the old scale: 1001 x 144 / 96 / 1.25 =
  // 1201.2 rounds to 1201, and 999 gives 1198.8, which rounds to 1199. A maximized window, or one
  // dragged without full-window drag, keeps its pixels but still gets a size. Only an unchanged
  // DPI gives none.
  const Case cases[] = {
      {"100 % to 200 % doubles", 1.0, 192, {1440, 960}, false, true, PhysicalSize{2880, 1920}},
      {"150 % to 100 %", 1.5, 96, {2160, 1440}, false, true, PhysicalSize{1440, 960}},
      {"rounds the result", 1.25, 144, {1001, 999}, false, true, PhysicalSize{1201, 1199}},
      {"maximized keeps its pixels", 1.0, 192, {1920, 1009}, true, true, PhysicalSize{1920, 1009}},
      {"without drag-full-windows keeps its pixels",
       1.0,
       192,
       {1440, 960},
       false,
       false,
       PhysicalSize{1440, 960}},
      {"same DPI does nothing more", 1.5, 144, {2160, 1440}, false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DpiChange change =
        dpi_change(c.old_scale, c.dpi, c.client, c.maximized, c.drag_full_windows);
    // Every case sets the new scale, including those that return no new size.
    EXPECT_EQ(change.new_scale, c.dpi / 96.0);
    EXPECT_EQ(change.new_client_size, c.expected);
  }
}

// Two or three monitors side by side; MonitorFromRect gives the one with the
// largest overlap, the first listed on a tie.
struct Screens {
  // Listing order matters: ties in from_rect go to the earlier monitor.
  std::vector<std::pair<MonitorHandle, Rect>> monitors;

  MonitorHandle from_rect(const Rect& r) const {
    // front() needs at least one monitor. best_area starts at -1 so a rect touching no monitor
    // still gets the first one, since its area of 0 beats -1 and later zeros do not.
    MonitorHandle best = monitors.front().first;
    std::int64_t best_area = -1;
    for (const auto& [handle, m] : monitors) {
      // Widening to 64 bits before subtracting keeps far-apart coordinates and the product w * h
      // from overflowing 32 bits.
      const std::int64_t w = std::min(r.right, m.right) - std::int64_t{std::max(r.left, m.left)};
      const std::int64_t h = std::min(r.bottom, m.bottom) - std::int64_t{std::max(r.top, m.top)};
      const std::int64_t area = (w > 0 && h > 0) ? w * h : 0;
      if (area > best_area) {
        best = handle;
        best_area = area;
      }
    }
    return best;
  }
  Rect rect(MonitorHandle handle) const {
    for (const auto& [h, m] : monitors) {
      if (h == handle) return m;
    }
    // An unknown handle gives an empty rect.
    return {};
  }
};

TEST(DpiChangeTest, Placement) {
  const Rect home{0, 0, 1920, 1080};
  const Screens right_of_home{{{1, home}, {2, {1920, 0, 3840, 1080}}}};
  const Screens above_home{{{1, home}, {2, {0, -1080, 1920, 0}}}};
  const Screens corner{{{1, home}, {2, {1920, 1080, 3840, 2160}}}};
  const Screens apart{{{1, home}, {2, {2000, 0, 3000, 1000}}}};
  const Screens empty_home{{{1, {0, 0, 0, 0}}, {2, {0, 0, 1920, 1080}}}};
  const FrameInsets no_frame{};
  struct Case {
    const char* name;
    std::uint32_t build;
    Rect suggested;
    PhysicalSize client;
    FrameInsets frame;
    bool dragging;
    std::int32_t cursor_x;
    const Screens* screens;
    Rect expected;
  };
  // Older builds keep the suggested corner and size the window from the client plus frame: 100 +
  // 1000 + 16 = 1116 and 50 + 500 + 39 = 589. While dragging, the cursor at 600 sits halfway
  // across the suggested 100..1100, so the 800-wide window starts at 600 - 400 = 200. With a
  // zero-width suggestion the fraction is skipped and the left edge stays at 100.
  const Case cases[] = {
      {"Windows 11 takes the suggestion",
       22000,
       {10, 20, 30, 40},
       {2880, 1920},
       no_frame,
       false,
       0,
       &right_of_home,
       {10, 20, 30, 40}},
      {"older: suggested corner, size from the client",
       19045,
       {100, 50, 900, 650},
       {1000, 500},
       {8, 31, 8, 8},
       false,
       0,
       &right_of_home,
       {100, 50, 1116, 589}},
      {"dragging keeps the cursor's fraction",
       19045,
       {100, 100, 1100, 700},
       {800, 600},
       no_frame,
       true,
       600,
       &right_of_home,
       {200, 100, 1000, 700}},
      {"a suggestion without width is not divided by",
       19045,
       {100, 100, 100, 700},
       {800, 600},
       no_frame,
       true,
       600,
       &right_of_home,
       {100, 100, 900, 700}},
      {"walks left back onto its monitor",
       19045,
       {1500, 0, 2000, 500},
       {1000, 500},
       no_frame,
       false,
       0,
       &right_of_home,
       {1420, 0, 2420, 500}},
      {"walks down back onto its monitor",
       19045,
       {0, -700, 10, -690},
       {800, 1000},
       no_frame,
       false,
       0,
       &above_home,
       {0, -500, 800, 500}},
      {"walks diagonally across a shared corner",
       19045,
       {1920, 1080, 1920, 1080},
       {500, 500},
       no_frame,
       false,
       0,
       &corner,
       {1670, 830, 2170, 1330}},
      {"no shared edge: stays where it landed",
       19045,
       {2100, 0, 2100, 0},
       {500, 500},
       no_frame,
       false,
       0,
       &apart,
       {2100, 0, 2600, 500}},
      {"a monitor without size gives no steps",
       19045,
       {10, 10, 20, 20},
       {500, 500},
       no_frame,
       false,
       0,
       &empty_home,
       {10, 10, 510, 510}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DpiPlacement in;
    in.windows_build = c.build;
    in.suggested = c.suggested;
    in.new_client_size = c.client;
    in.frame = c.frame;
    in.in_size_move = c.dragging;
    in.cursor = {c.cursor_x, 0};
    // Every case starts on monitor 1, the home monitor.
    in.window_monitor = 1;
    in.window_monitor_rect = c.screens->rect(1);
    // The callbacks capture the case by reference and are only used within the call below.
    in.monitor_from_rect = [&](const Rect& r) { return c.screens->from_rect(r); };
    in.monitor_rect = [&](MonitorHandle h) { return c.screens->rect(h); };
    EXPECT_EQ(place_after_dpi_change(in), c.expected);
  }
}

TEST(DpiChangeTest, MonitorWalkStopsAfterItsStepLimit) {
  int asked = 0;
  DpiPlacement in;
  in.windows_build = 19045;
  in.suggested = {1920, 0, 1920, 0};
  in.new_client_size = {100, 100};
  in.window_monitor = 1;
  in.window_monitor_rect = {0, 0, 1000, 500};
  in.monitor_from_rect = [&](const Rect&) {
    ++asked;
    // The home monitor is never reported, so only the step limit ends the walk.
    return MonitorHandle{2};  // never home
  };
  in.monitor_rect = [](MonitorHandle) { return Rect{1000, 0, 2000, 500}; };
  const Rect placed = place_after_dpi_change(in);
  // The window moves 1500 pixels toward home and stops. Monitor queries number 1501: one before
  // the walk and one per step.
  EXPECT_EQ(placed, (Rect{1920 - 1500, 0, 2020 - 1500, 100}));
  EXPECT_EQ(asked, 1 + 1500);
}

TEST(ThemeTest, Decision) {
  struct Case {
    const char* name;
    bool supported;
    std::optional<Theme> preferred;
    std::optional<std::uint32_t> registry;
    std::optional<bool> system_dark;  // absent: must not be asked
    bool high_contrast;
    Theme expected;
  };
  // Precedence the cases pin down: high contrast and missing dark-mode support force light, even
  // over a preferred dark. A preferred theme overrides the registry. A registry value of 0 means
  // dark and any other value light, and only an unreadable registry asks the system.
  const Case cases[] = {
      {"registry says dark", true, std::nullopt, 0u, std::nullopt, false, Theme::kDark},
      {"registry says light", true, std::nullopt, 1u, std::nullopt, false, Theme::kLight},
      {"any non-zero value is light", true, std::nullopt, 7u, std::nullopt, false, Theme::kLight},
      {"unreadable registry asks the system: dark", true, std::nullopt, std::nullopt, true, false,
       Theme::kDark},
      {"unreadable registry asks the system: light", true, std::nullopt, std::nullopt, false, false,
       Theme::kLight},
      {"preferred dark over a light registry", true, Theme::kDark, 1u, std::nullopt, false,
       Theme::kDark},
      {"preferred light over a dark registry", true, Theme::kLight, 0u, std::nullopt, false,
       Theme::kLight},
      {"high contrast forces light", true, std::nullopt, 0u, std::nullopt, true, Theme::kLight},
      {"high contrast beats a preferred dark", true, Theme::kDark, std::nullopt, std::nullopt, true,
       Theme::kLight},
      {"no dark mode before build 17763", false, Theme::kDark, 0u, std::nullopt, false,
       Theme::kLight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThemeInputs in;
    in.dark_mode_supported = c.supported;
    in.preferred = c.preferred;
    in.apps_use_light_theme = c.registry;
    in.high_contrast = c.high_contrast;
    in.system_prefers_dark = [&] {
      // Asking the system when the case gives no answer fails the test, so the call must be made
      // only when the registry is unreadable.
      if (!c.system_dark) ADD_FAILURE() << "asked the system";
      return c.system_dark.value_or(false);
    };
    EXPECT_EQ(decide_theme(in), c.expected);
  }
}

TEST(ThemeTest, WindowsVersionThresholds) {
  // Dark mode needs major version 10 and build 17763 or later.
  EXPECT_FALSE(dark_mode_supported(10, 17134));
  EXPECT_TRUE(dark_mode_supported(10, 17763));
  EXPECT_FALSE(dark_mode_supported(6, 17763));
  // The attribute number changes between builds 18985 and 18986.
  EXPECT_EQ(dark_mode_attribute(18985), 19u);
  EXPECT_EQ(dark_mode_attribute(18986), 20u);
}

}  // namespace
}  // namespace quilmar::shell
