// The window store: one record per window, from its creation until its
// native window reports its destruction. A record holds everything the
// program keeps of a window: its label, its native window, its web views,
// its listeners and who holds its focus. The run loop keeps the queue, the
// control flow and the translation of native events; the application reads
// and changes windows only here.
//
// Threads: main thread only, and never borrowed across a callback: a caller
// copies what it needs (label, listeners, web views) before application code
// runs, so that code may post work that changes the store.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/backend.h"
#include "shell/guarded.h"
#include "shell/types.h"
#include "shell/webview.h"
#include "shell/window_event.h"

namespace quilmar::shell {

using WindowListener = std::function<void(const WindowEvent&)>;
using ListenerId = std::uint64_t;
// Behind a lock of its own: a listener may be added while another runs.
using WindowListeners = Guarded<std::map<ListenerId, WindowListener>>;

// Owns a native window; the last owner's release destroys it.
class NativeWindowOwner {
 public:
  NativeWindowOwner(NativeBackend& backend, NativeWindow window)
      : backend_(backend), window_(window) {}
  NativeWindowOwner(const NativeWindowOwner&) = delete;
  NativeWindowOwner& operator=(const NativeWindowOwner&) = delete;
  ~NativeWindowOwner() { backend_.release(window_); }

 private:
  NativeBackend& backend_;
  NativeWindow window_;
};

struct WebviewSlot {
  WebviewId id = 0;
  std::string label;
  std::shared_ptr<Webview> webview;
};

struct WindowRecord {
  std::string label;
  NativeWindow native_id = 0;
  std::shared_ptr<NativeWindowOwner> native;  // absent once a close was carried out
  std::vector<WebviewSlot> webviews;
  std::shared_ptr<WindowListeners> listeners = std::make_shared<WindowListeners>(kPoisonedWindow);
  bool has_children = false;  // more than one web view shares the window
  // A web view is being made for the window: from then on the window takes
  // its focus events from the web view, even before it is attached (the
  // browser takes the focus while it is created).
  bool webview_expected = false;
  std::string focused_webview;
};

class WindowStore {
 public:
  // Records a window under `id`, replacing any record there.
  void add(WindowId id, WindowRecord record);
  // The window reported its destruction.
  void remove(WindowId id);
  // Releases every native window (while the backend is still alive).
  void clear();

  [[nodiscard]] WindowRecord* find(WindowId id);
  [[nodiscard]] const WindowRecord* find(WindowId id) const;
  // The window a native window belongs to; none while it is still being
  // created (its record is added once the backend returns it).
  [[nodiscard]] std::optional<WindowId> find_native(NativeWindow native) const;
  [[nodiscard]] std::optional<WindowId> find_label(std::string_view label) const;
  [[nodiscard]] bool empty() const { return windows_.empty(); }
  [[nodiscard]] std::vector<WindowId> ids() const;
  // The native window, while no close has been carried out.
  [[nodiscard]] std::optional<NativeWindow> native_window(WindowId id) const;

  void expect_webview(WindowId id);
  void attach_webview(WindowId id, WebviewId webview_id, std::string label,
                      std::shared_ptr<Webview> webview);
  // Is a web view of this label attached to any window?
  [[nodiscard]] bool has_webview(std::string_view label) const;
  [[nodiscard]] std::vector<std::string> webview_labels() const;

  ListenerId add_listener(WindowId id, WindowListener listener);

 private:
  // A handful of windows at most: searches walk the map.
  std::map<WindowId, WindowRecord> windows_;
  ListenerId next_listener_ = 0;
};

}  // namespace quilmar::shell
