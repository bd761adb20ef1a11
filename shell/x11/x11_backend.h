// The X11 window system: Xlib on one display connection, polled together
// with a wake-up eventfd, a self-pipe for the session-ending signals
// (SIGTERM, SIGINT, SIGHUP), the desktop portal's D-Bus connection and the
// descriptors the browser engine watches; the engine's timers set the
// poll's timeout (shell/posix/poll_loop.h), so an idle window makes no
// wake-ups of its own.
//
// Each window is a plain top-level with no background (the browser's
// window covers it), the program's title, class, PID, icon and size hints;
// the window manager places it. It is its own XDND target: dragged files
// become drag events for the web view that fills it. Events for other
// clients' windows (the embedded browser's) go to handlers registered for
// them.
//
// Threads: wake(), run_on_main_thread() and post() from any thread;
// everything else on the main thread, as the run loop calls it.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/chromium/main_thread_port.h"
#include "shell/backend.h"
#include "shell/posix/poll_loop.h"

struct _XDisplay;
union _XEvent;

namespace quilmar::shell::x11 {

class PortalTheme;

// Xlib's own types, without Xlib's macros in every file that includes this.
using XWindow = unsigned long;
using XAtom = unsigned long;
using XTime = unsigned long;

inline constexpr std::string_view kNoDisplayText = "cannot open the X display";
inline constexpr std::string_view kDisplayUnsetText = "DISPLAY is not set";
inline constexpr std::string_view kLoopEndedText = "the X11 loop has ended";
inline constexpr std::string_view kWindowClassName = "quilmar";
inline constexpr std::string_view kWindowClass = "QUILMAR";

// The atoms the shell uses, interned in one round trip.
struct Atoms {
  XAtom wm_protocols, wm_delete_window, wm_state, wm_client_machine, net_wm_name, net_wm_pid,
      net_wm_icon, net_wm_ping, net_wm_state, net_wm_state_maximized_vert,
      net_wm_state_maximized_horz, net_wm_state_hidden, net_wm_state_modal, net_wm_window_type,
      net_wm_window_type_normal, net_wm_window_type_dialog, net_frame_extents, net_active_window,
      net_supporting_wm_check, utf8_string, resource_manager, xdnd_aware, xdnd_enter, xdnd_position,
      xdnd_status, xdnd_leave, xdnd_drop, xdnd_finished, xdnd_selection, xdnd_type_list,
      xdnd_action_copy, text_uri_list, quilmar_drop, net_wm_state_fullscreen;
};

class X11Backend final : public NativeBackend {
 public:
  X11Backend();
  ~X11Backend() override;

  // Opens the display; the rest of start() needs it. Called before start()
  // so that a missing display fails the start at once.
  base::Status open_display();
  [[nodiscard]] _XDisplay* display() const { return display_; }
  [[nodiscard]] const Atoms& atoms() const { return atoms_; }
  // The last window created (the dialog's owner), 0 when none.
  [[nodiscard]] XWindow main_window() const { return main_window_; }
  // Whether keyboard focus is inside `window` (on it or a descendant).
  [[nodiscard]] bool has_focus(NativeWindow window) const;
  // The root position of a point of `window`; none when it is gone.
  [[nodiscard]] std::optional<PhysicalPosition> root_position(XWindow window, int x, int y);

  // Events for a window of another client (the embedded browser's): all of
  // them reach `handler` until forget_foreign().
  void on_foreign_event(XWindow window, std::function<void(const _XEvent&)> handler);
  void forget_foreign(XWindow window);

  // Keeps `object` alive as long as the window system (what serves it
  // from the loop).
  void keep(std::shared_ptr<void> object) { kept_.push_back(std::move(object)); }

  // Brings the window to the front and gives it the keyboard: a second
  // start of the program asked for it.
  void raise(NativeWindow window);
  // Full screen for the page's full screen: through the window manager's
  // _NET_WM_STATE_FULLSCREEN, or, without one, the whole screen and back to
  // the size and place it had.
  void set_fullscreen(NativeWindow window, bool fullscreen);

  // NativeBackend
  base::Status start(LoopHost& host) override;
  PumpResult pump() override;
  void shutdown() override;
  base::Status wake() override;
  base::Status run_on_main_thread(std::function<void()> closure) override;
  base::Result<NativeWindow> create_window(const WindowConfig& config) override;
  void show(NativeWindow window) override;
  void hide(NativeWindow window) override;
  void release(NativeWindow window) override;
  void request_redraw(NativeWindow) override {}
  PhysicalSize client_size(NativeWindow window) override;
  double scale_factor(NativeWindow window) override;
  Theme theme(NativeWindow window) override;
  std::vector<MonitorInfo> monitors() override;
  std::optional<MonitorInfo> primary_monitor() override;

  // The engine's way onto the main thread: the loop this backend runs on.
  [[nodiscard]] browser::chromium::MainThreadPort& port() { return loop_; }

 private:
  struct Drag {
    XWindow source = 0;
    bool offers_uri_list = false;
    bool entered = false;        // enter was raised
    bool awaiting_data = false;  // a conversion is on its way
    bool dropping = false;       // the data asked for is the drop's
    std::optional<DragPosition> position;
    XTime time = 0;
  };
  struct WindowState {
    PhysicalSize size;
    std::optional<PhysicalPosition> position;
    double scale = 1;
    std::optional<LogicalSize> min_size;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    // Where a window without a window manager goes back to.
    std::optional<Rect> restore;
    bool focus_inside = false;
    int frame_left = 0, frame_top = 0;
    Drag drag;
  };
  void handle(const _XEvent& event);
  void handle_configure(XWindow window, WindowState& state, const _XEvent& event);
  void handle_property(XWindow window, WindowState& state, const _XEvent& event);
  void handle_client_message(XWindow window, WindowState& state, const _XEvent& event);
  void handle_selection(XWindow window, WindowState& state, const _XEvent& event);
  void read_window_state(XWindow window, WindowState& state);
  void update_scale();
  void set_size_hints(XWindow window, const WindowState& state);
  void report(XWindow window, const NativeWindowEvent& event);
  void drag_position(XWindow window, WindowState& state, const _XEvent& event);
  void request_drag_data(XWindow window, WindowState& state, XTime time);
  void finish_drag(XWindow window, WindowState& state, std::vector<std::filesystem::path> paths);
  void send_xdnd(XWindow target, XAtom type, std::array<long, 5> data);
  [[nodiscard]] std::string resource_string();
  [[nodiscard]] PhysicalSize screen_size() const;
  [[nodiscard]] bool window_manager_running() const;
  void theme_changed(Theme theme);
  void send_pong();

  LoopHost* host_ = nullptr;
  _XDisplay* display_ = nullptr;
  XWindow root_ = 0;
  Atoms atoms_{};
  XWindow main_window_ = 0;
  double scale_ = 1;
  PollLoop loop_{kLoopEndedText};
  int signal_pipe_[2] = {-1, -1};
  std::unique_ptr<PortalTheme> portal_;
  // The newest _NET_WM_PING's data, answered when no more events wait.
  std::optional<std::array<long, 5>> pending_pong_;
  unsigned long events_since_idle_ = 0;

  std::map<XWindow, WindowState> windows_;
  std::map<XWindow, std::function<void(const _XEvent&)>> foreign_;
  std::vector<std::shared_ptr<void>> kept_;
};

}  // namespace quilmar::shell::x11
