/*
 * Table tests for the page events. Each case pairs an event with its expected name and the exact
 * dump() text of its payload, so key order and integer-versus-float formatting are checked, not
 * only values. The drag cases cover empty path lists, negative and non-finite coordinates and a
 * non-ASCII path. A last test checks that one unconvertible path fails the whole drag event with
 * kInvalidPathText.
 */
#include "shell/window_event.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <type_traits>

namespace quilmar::shell {
namespace {

// A path that cannot become Unicode text: invalid UTF-8 bytes on Linux, an
// unpaired surrogate on Windows.
std::filesystem::path invalid_path() {
  using Char = std::filesystem::path::value_type;
  // Narrow path characters take the byte branch; otherwise the path is UTF-16 ending in a lone
  // high surrogate 0xD800.
  if constexpr (std::is_same_v<Char, char>) {
    return std::filesystem::path(std::string("/tmp/\xff\xfe"));
  } else {
    std::filesystem::path::string_type text = {Char('C'), Char(':'), Char('\\'), Char(0xD800)};
    return std::filesystem::path(text);
  }
}

TEST(PageEventTest, WindowEventPayloads) {
  struct Case {
    const char* name;
    WindowEvent event;
    std::string event_name;
    std::string payload;  // exact JSON text: integers stay integers, keys in order
  };
  const Case cases[] = {
      {"resize", window_event::Resized{{1440, 960}}, "shell://resize",
       R"({"width":1440,"height":960})"},
      {"resize when minimized", window_event::Resized{{0, 0}}, "shell://resize",
       R"({"width":0,"height":0})"},
      {"move to negative", window_event::Moved{{-8, -31}}, "shell://move", R"({"x":-8,"y":-31})"},
      {"close requested", window_event::CloseRequested{}, "shell://close-requested", "null"},
      {"destroyed", window_event::Destroyed{}, "shell://destroyed", "null"},
      {"focus", window_event::Focused{true}, "shell://focus", "null"},
      {"blur", window_event::Focused{false}, "shell://blur", "null"},
      {"scale change", window_event::ScaleFactorChanged{1.5, {2160, 1440}}, "shell://scale-change",
       R"({"scaleFactor":1.5,"size":{"width":2160,"height":1440}})"},
      {"scale change to a whole factor", window_event::ScaleFactorChanged{2, {2880, 1920}},
       "shell://scale-change", R"({"scaleFactor":2.0,"size":{"width":2880,"height":1920}})"},
      {"dark theme", window_event::ThemeChanged{Theme::kDark}, "shell://theme-changed",
       R"("dark")"},
      {"light theme", window_event::ThemeChanged{Theme::kLight}, "shell://theme-changed",
       R"("light")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PageEvent page = page_event(c.event);
    EXPECT_EQ(page.name, c.event_name);
    // Comparing dump() text is strict: ScaleFactorChanged{2, ...} must print 2.0 because the
    // factor is a double, while the integer sizes print as 1440, not 1440.0.
    EXPECT_EQ(page.payload.dump(), c.payload);
  }
}

TEST(PageEventTest, DragEventPayloads) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  // A u8 literal, so the path holds é as UTF-8 on narrow platforms whatever the source encoding;
  // it must come out as é in the JSON.
  const std::filesystem::path accented(u8"/tmp/caf\u00e9.txt");
  struct Case {
    const char* name;
    DragEvent event;
    std::string event_name;
    std::string payload;
  };
  const Case cases[] = {
      {"enter", drag_event::Enter{{"/tmp/a.png", accented}, {10, 20.5}}, "shell://drag-enter",
       R"({"paths":["/tmp/a.png","/tmp/café.txt"],"position":{"x":10.0,"y":20.5}})"},
      {"over has no paths", drag_event::Over{{1, 2}}, "shell://drag-over",
       R"({"position":{"x":1.0,"y":2.0}})"},
      {"drop", drag_event::Drop{{"/tmp/a.png"}, {-3, 4}}, "shell://drag-drop",
       R"({"paths":["/tmp/a.png"],"position":{"x":-3.0,"y":4.0}})"},
      {"drop of nothing", drag_event::Drop{{}, {0, 0}}, "shell://drag-drop",
       R"({"paths":[],"position":{"x":0.0,"y":0.0}})"},
      {"non-finite coordinates", drag_event::Over{{kNaN, -kInf}}, "shell://drag-over",
       R"({"position":{"x":null,"y":null}})"},
      {"leave", drag_event::Leave{}, "shell://drag-leave", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = page_event(c.event);
    // ASSERT rather than EXPECT, because on failure the dereferences below would read a missing
    // value; the streamed message shows the error.
    ASSERT_TRUE(page.ok()) << page.error().message();
    EXPECT_EQ(page->name, c.event_name);
    EXPECT_EQ(page->payload.dump(), c.payload);
  }
}

TEST(PageEventTest, PathThatIsNotTextFailsTheWholePayload) {
  for (const DragEvent& event : {DragEvent(drag_event::Enter{{"/ok", invalid_path()}, {0, 0}}),
                                 DragEvent(drag_event::Drop{{invalid_path()}, {0, 0}})}) {
    const auto page = page_event(event);
    ASSERT_FALSE(page.ok());
    // The error text must match kInvalidPathText exactly, the failure promised for page_event on
    // drags.
    EXPECT_EQ(page.error().message(), kInvalidPathText);
  }
}

}  // namespace
}  // namespace quilmar::shell
