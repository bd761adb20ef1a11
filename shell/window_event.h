// Window events in their translated form, as the run loop hands them to the
// application and to window listeners, and the page events they become: the
// `shell://` names and their JSON payloads.
//
// Threads: plain values and pure functions; any thread. The hold-back signal
// of a close request may be answered from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "shell/types.h"
#include "src/manifest.h"

namespace quilmar::shell {

// Page event names.
inline constexpr std::string_view kEventResize = "shell://resize";
inline constexpr std::string_view kEventMove = "shell://move";
inline constexpr std::string_view kEventCloseRequested = "shell://close-requested";
inline constexpr std::string_view kEventDestroyed = "shell://destroyed";
inline constexpr std::string_view kEventFocus = "shell://focus";
inline constexpr std::string_view kEventBlur = "shell://blur";
inline constexpr std::string_view kEventScaleChange = "shell://scale-change";
inline constexpr std::string_view kEventThemeChanged = "shell://theme-changed";
inline constexpr std::string_view kEventDragEnter = "shell://drag-enter";
inline constexpr std::string_view kEventDragOver = "shell://drag-over";
inline constexpr std::string_view kEventDragDrop = "shell://drag-drop";
inline constexpr std::string_view kEventDragLeave = "shell://drag-leave";
inline constexpr std::string_view kEventWindowCreated = "shell://window-created";
inline constexpr std::string_view kEventWebviewCreated = "shell://webview-created";

inline constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";

// A one-shot answer channel (hold back a close, prevent an exit): copies
// share one state; any receiver may send; the run loop reads once, without
// waiting, after every receiver has run, and a send after that read changes
// nothing.
class OneShotSignal {
 public:
  OneShotSignal() : state_(std::make_shared<State>()) {}

  void send() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->read) state_->sent = true;
  }
  // The single read; closes the channel.
  [[nodiscard]] bool take() const {
    std::lock_guard lock(state_->mutex);
    state_->read = true;
    return state_->sent;
  }

 private:
  struct State {
    std::mutex mutex;
    bool sent = false;
    bool read = false;
  };
  std::shared_ptr<State> state_;
};

namespace window_event {
struct Resized {
  PhysicalSize size;
};
struct Moved {
  PhysicalPosition position;
};
struct CloseRequested {
  OneShotSignal hold_back;  // send() keeps the window open
};
struct Destroyed {};
struct Focused {
  bool focused = false;
};
struct ScaleFactorChanged {
  double scale_factor = 1;
  PhysicalSize size;
};
struct ThemeChanged {
  Theme theme = Theme::kLight;
};
}  // namespace window_event

using WindowEvent =
    std::variant<window_event::Resized, window_event::Moved, window_event::CloseRequested,
                 window_event::Destroyed, window_event::Focused, window_event::ScaleFactorChanged,
                 window_event::ThemeChanged>;

// File drags over a web view; positions are physical pixels relative to it.
struct DragPosition {
  double x = 0;
  double y = 0;
};
namespace drag_event {
struct Enter {
  std::vector<std::filesystem::path> paths;
  DragPosition position;
};
struct Over {
  DragPosition position;
};
struct Drop {
  std::vector<std::filesystem::path> paths;
  DragPosition position;
};
struct Leave {};
}  // namespace drag_event
using DragEvent =
    std::variant<drag_event::Enter, drag_event::Over, drag_event::Drop, drag_event::Leave>;

struct PageEvent {
  std::string name;
  nlohmann::ordered_json payload;
};

// The page event for a window event.
[[nodiscard]] PageEvent page_event(const WindowEvent& event);
// The page event for a drag; fails with kInvalidPathText when a path cannot
// be written as Unicode text.
[[nodiscard]] base::Result<PageEvent> page_event(const DragEvent& event);

// A path as UTF-8 text: Linux paths are bytes that must be valid UTF-8,
// Windows paths UTF-16 without unpaired surrogates.
[[nodiscard]] base::Result<std::string> path_to_utf8(const std::filesystem::path& path);

[[nodiscard]] std::string_view theme_name(Theme theme);

}  // namespace quilmar::shell
