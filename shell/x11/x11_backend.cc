#include "shell/x11/x11_backend.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "shell/window_model.h"
#include "shell/x11/portal_theme.h"
#include "shell/x11/window_icon.h"
#include "shell/x11/x11_rules.h"
#include "shell/x11/xlib.h"
#include "shell/x11/xlib_queue.h"

namespace quilmar::shell::x11 {

using browser::chromium::Interest;

namespace {

constexpr int kXdndVersion = 5;
// Events read without a pause that count as a burst (a window manager and
// the browser's window send a few dozen at a time).
constexpr unsigned long kBurstEvents = 4096;
constexpr long kIconicState = 3;

// The write end of the signal pipe, for the handler (which may only write).
std::atomic<int> g_signal_fd{-1};

void on_session_signal(int number) {
  const int saved = errno;
  const char byte = static_cast<char>(number);
  (void)!::write(g_signal_fd.load(), &byte, 1);
  errno = saved;
}

// Other clients' windows come and go under us (the browser's, a drag
// source's): a request that names a gone window is no failure of ours.
int ignore_error(Display*, XErrorEvent*) { return 0; }

// Called when the connection to the display is lost: returning (instead of
// exiting, as Xlib does by default) leaves the display marked failed, and
// the next pump ends the loop.
void on_connection_lost(Display*, void* lost) {
  static_cast<std::atomic<bool>*>(lost)->store(true);
}
int on_io_error(Display*) { return 0; }

std::atomic<bool> g_connection_lost{false};

}  // namespace

X11Backend::X11Backend() = default;

X11Backend::~X11Backend() {
  portal_.reset();
  // A lost display cannot even be closed (Xlib keeps its lock taken).
  if (display_ && !g_connection_lost) XCloseDisplay(display_);
  if (signal_pipe_[0] >= 0) {
    for (int number : {SIGTERM, SIGINT, SIGHUP}) ::signal(number, SIG_DFL);
    g_signal_fd = -1;
    ::close(signal_pipe_[0]);
    ::close(signal_pipe_[1]);
  }
}

base::Status X11Backend::open_display() {
  if (display_) return {};
  // The embedder watches for the browser's window on a thread of its own,
  // with a connection of its own.
  XInitThreads();
  display_ = XOpenDisplay(nullptr);
  if (!display_) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return base::Error(std::string(kDisplayUnsetText)).wrap(kNoDisplayText);
    return base::Error(std::string(kNoDisplayText) + " " + name);
  }
  XSetErrorHandler(ignore_error);
  XSetIOErrorHandler(on_io_error);
  XSetIOErrorExitHandler(display_, on_connection_lost, &g_connection_lost);
  root_ = DefaultRootWindow(display_);
  static const char* names[] = {"WM_PROTOCOLS",
                                "WM_DELETE_WINDOW",
                                "WM_STATE",
                                "WM_CLIENT_MACHINE",
                                "_NET_WM_NAME",
                                "_NET_WM_PID",
                                "_NET_WM_ICON",
                                "_NET_WM_PING",
                                "_NET_WM_STATE",
                                "_NET_WM_STATE_MAXIMIZED_VERT",
                                "_NET_WM_STATE_MAXIMIZED_HORZ",
                                "_NET_WM_STATE_HIDDEN",
                                "_NET_WM_STATE_MODAL",
                                "_NET_WM_WINDOW_TYPE",
                                "_NET_WM_WINDOW_TYPE_NORMAL",
                                "_NET_WM_WINDOW_TYPE_DIALOG",
                                "_NET_FRAME_EXTENTS",
                                "_NET_ACTIVE_WINDOW",
                                "_NET_SUPPORTING_WM_CHECK",
                                "UTF8_STRING",
                                "RESOURCE_MANAGER",
                                "XdndAware",
                                "XdndEnter",
                                "XdndPosition",
                                "XdndStatus",
                                "XdndLeave",
                                "XdndDrop",
                                "XdndFinished",
                                "XdndSelection",
                                "XdndTypeList",
                                "XdndActionCopy",
                                "text/uri-list",
                                "QUILMAR_DROP",
                                "_NET_WM_STATE_FULLSCREEN"};
  static_assert(sizeof names / sizeof *names == sizeof(Atoms) / sizeof(XAtom));
  XInternAtoms(display_, const_cast<char**>(names), sizeof names / sizeof *names, False,
               reinterpret_cast<Atom*>(&atoms_));
  return {};
}

base::Status X11Backend::start(LoopHost& host) {
  if (auto opened = open_display(); !opened.ok()) return opened;
  if (auto opened = loop_.open(); !opened.ok()) return opened;
  if (::pipe2(signal_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    return base::Error(std::string("pipe: ") + std::strerror(errno));
  }
  // The session ends as a logout would: the handler only writes a byte,
  // the loop does the rest.
  g_signal_fd = signal_pipe_[1];
  struct sigaction action {};
  action.sa_handler = on_session_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);

  host_ = &host;
  // Xft.dpi changes arrive as changes of the root's resource database.
  XSelectInput(display_, root_, PropertyChangeMask);
  scale_ = scale_from_resources(resource_string());
  // Asked on the loop, never waited for: light until the portal answers.
  portal_ = PortalTheme::connect(loop_, [this](Theme theme) { theme_changed(theme); });
  XFlush(display_);

  // The X connection's events are taken at the top of each round of pump()
  // (XPending reads them, or notices the connection is gone): being ready
  // is all the poll needs to say.
  (void)loop_.watch(ConnectionNumber(display_), Interest::kReadable, [](Interest) {});
  (void)loop_.watch(signal_pipe_[0], Interest::kReadable, [this](Interest) {
    char drained[16];
    while (::read(signal_pipe_[0], drained, sizeof drained) > 0) {
    }
    host_->on_end_session();
  });
  return {};
}

std::string X11Backend::resource_string() {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(display_, root_, atoms_.resource_manager, 0, 1 << 20, False, XA_STRING,
                         &type, &format, &count, &after, &data) == Success &&
      data) {
    if (format == 8) text.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return text;
}

base::Status X11Backend::wake() { return loop_.wake(); }

base::Status X11Backend::run_on_main_thread(std::function<void()> closure) {
  return loop_.post(std::move(closure));
}

PumpResult X11Backend::pump() {
  while (true) {
    if (g_connection_lost) return PumpResult::kQuit;
    // Xlib may already hold events it read while answering a request.
    if (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      ++events_since_idle_;
      handle(event);
      if (pending_pong_ && XEventsQueued(display_, QueuedAlready) == 0) send_pong();
      return PumpResult::kContinue;
    }
    // Nothing waits: after a burst, the memory Xlib's queue took goes back.
    if (std::exchange(events_since_idle_, 0) > kBurstEvents) {
      release_spare_event_nodes(display_);
      ::malloc_trim(0);
    }
    if (g_connection_lost) return PumpResult::kQuit;
    const PollLoop::Turn turn = loop_.run_once();
    if (turn.failed) return PumpResult::kQuit;
    if (turn.woken) host_->on_wake();
    if (turn.handled) return PumpResult::kContinue;
  }
}

void X11Backend::shutdown() { loop_.shut_down(); }

void X11Backend::send_pong() {
  const std::array<long, 5> data = *std::exchange(pending_pong_, std::nullopt);
  XEvent pong{};
  pong.xclient.type = ClientMessage;
  pong.xclient.window = root_;
  pong.xclient.message_type = atoms_.wm_protocols;
  pong.xclient.format = 32;
  for (std::size_t i = 0; i < data.size(); ++i) pong.xclient.data.l[i] = data[i];
  XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &pong);
  XFlush(display_);
}

// ---- Windows ---------------------------------------------------------------------------

base::Result<NativeWindow> X11Backend::create_window(const WindowConfig& config) {
  WindowState state;
  state.scale = scale_;
  const SizeConstraints constraints = constraints_from(config);
  const SignedSize size =
      initial_client_size({config.width, config.height}, constraints, state.scale);
  state.size = fit_to_screen({static_cast<std::uint32_t>(std::max(1, size.width)),
                              static_cast<std::uint32_t>(std::max(1, size.height))},
                             screen_size());
  if (config.min_width || config.min_height) {
    state.min_size = LogicalSize{config.min_width.value_or(0), config.min_height.value_or(0)};
  }

  XSetWindowAttributes attributes{};
  // No background: nothing is painted before the browser covers the area,
  // so the window never flashes white.
  attributes.background_pixmap = None;
  attributes.bit_gravity = NorthWestGravity;
  attributes.event_mask = StructureNotifyMask | FocusChangeMask | PropertyChangeMask;
  const XWindow window = XCreateWindow(display_, root_, 0, 0, state.size.width, state.size.height,
                                       0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWBackPixmap | CWBitGravity | CWEventMask, &attributes);
  if (!window) return base::Error("XCreateWindow failed");

  // Title: the UTF-8 name for today's window managers, WM_NAME for the rest.
  const std::string title = config.title;
  XChangeProperty(display_, window, atoms_.net_wm_name, atoms_.utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  XStoreName(display_, window, title.c_str());
  std::string name(kWindowClassName), window_class(kWindowClass);
  XClassHint class_hint{name.data(), window_class.data()};
  XSetClassHint(display_, window, &class_hint);

  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = config.focusable ? True : False;
  hints.initial_state = NormalState;
  XSetWMHints(display_, window, &hints);
  set_size_hints(window, state);

  const long pid = ::getpid();
  XChangeProperty(display_, window, atoms_.net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  // _NET_WM_PID means something only together with the machine's name.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) {
    XChangeProperty(display_, window, atoms_.wm_client_machine, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(host),
                    static_cast<int>(std::strlen(host)));
  }
  Atom protocols[] = {atoms_.wm_delete_window, atoms_.net_wm_ping};
  XSetWMProtocols(display_, window, protocols, 2);
  const long type = static_cast<long>(atoms_.net_wm_window_type_normal);
  XChangeProperty(display_, window, atoms_.net_wm_window_type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&type), 1);
  const std::vector<long> icon = window_icon_property();
  XChangeProperty(display_, window, atoms_.net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(icon.data()),
                  static_cast<int>(icon.size()));
  // The window itself takes drags: the browser inside it never sees them.
  const long version = kXdndVersion;
  XChangeProperty(display_, window, atoms_.xdnd_aware, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&version), 1);

  windows_[window] = state;
  main_window_ = window;
  if (config.visible) show(window);
  XFlush(display_);
  return NativeWindow{window};
}

void X11Backend::set_size_hints(XWindow window, const WindowState& state) {
  XSizeHints size_hints{};
  // The size is the program's own wish; the position is the window
  // manager's choice.
  size_hints.flags = PSize;
  size_hints.width = static_cast<int>(state.size.width);
  size_hints.height = static_cast<int>(state.size.height);
  if (state.min_size) {
    size_hints.flags |= PMinSize;
    // A minimum the screen cannot hold would keep the window off its edges.
    const PhysicalSize minimum = fit_to_screen(
        {static_cast<std::uint32_t>(round_to_pixels(state.min_size->width * state.scale)),
         static_cast<std::uint32_t>(round_to_pixels(state.min_size->height * state.scale))},
        screen_size());
    size_hints.min_width = static_cast<int>(minimum.width);
    size_hints.min_height = static_cast<int>(minimum.height);
  }
  XSetWMNormalHints(display_, window, &size_hints);
}

void X11Backend::show(NativeWindow window) {
  if (!windows_.contains(window)) return;
  XMapWindow(display_, window);
  XFlush(display_);
}

void X11Backend::hide(NativeWindow window) {
  if (!windows_.contains(window)) return;
  XWithdrawWindow(display_, window, DefaultScreen(display_));
  XFlush(display_);
}

void X11Backend::release(NativeWindow window) {
  if (!windows_.contains(window)) return;
  // DestroyNotify follows from the server, and with it the event.
  XDestroyWindow(display_, window);
  XFlush(display_);
}

PhysicalSize X11Backend::client_size(NativeWindow window) {
  auto it = windows_.find(window);
  if (it == windows_.end() || it->second.minimized) return {};
  return it->second.size;
}

double X11Backend::scale_factor(NativeWindow window) {
  auto it = windows_.find(window);
  return it == windows_.end() ? scale_ : it->second.scale;
}

Theme X11Backend::theme(NativeWindow) { return portal_ ? portal_->theme() : Theme::kLight; }

std::vector<MonitorInfo> X11Backend::monitors() { return {*primary_monitor()}; }

std::optional<MonitorInfo> X11Backend::primary_monitor() {
  const int screen = DefaultScreen(display_);
  return MonitorInfo{
      root_, Rect{0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)}, scale_};
}

PhysicalSize X11Backend::screen_size() const {
  const int screen = DefaultScreen(display_);
  return {static_cast<std::uint32_t>(std::max(0, DisplayWidth(display_, screen))),
          static_cast<std::uint32_t>(std::max(0, DisplayHeight(display_, screen)))};
}

bool X11Backend::has_focus(NativeWindow window) const {
  auto it = windows_.find(window);
  return it != windows_.end() && it->second.focus_inside;
}

std::optional<PhysicalPosition> X11Backend::root_position(XWindow window, int x, int y) {
  int root_x = 0, root_y = 0;
  XWindow child = 0;
  if (!XTranslateCoordinates(display_, window, root_, x, y, &root_x, &root_y, &child)) {
    return std::nullopt;
  }
  return PhysicalPosition{root_x, root_y};
}

void X11Backend::on_foreign_event(XWindow window, std::function<void(const XEvent&)> handler) {
  foreign_[window] = std::move(handler);
}

void X11Backend::forget_foreign(XWindow window) { foreign_.erase(window); }

bool X11Backend::window_manager_running() const {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool managed = false;
  if (XGetWindowProperty(display_, root_, atoms_.net_supporting_wm_check, 0, 1, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) == Success &&
      data) {
    managed = count == 1;
    XFree(data);
  }
  return managed;
}

void X11Backend::set_fullscreen(NativeWindow window, bool fullscreen) {
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  WindowState& state = it->second;
  if (state.fullscreen == fullscreen) return;
  state.fullscreen = fullscreen;
  if (window_manager_running()) {
    // The window manager takes the whole screen for it, and gives the
    // size and place back afterwards; its configure notices raise the
    // resize events.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atoms_.net_wm_state;
    event.xclient.format = 32;
    event.xclient.data.l[0] = fullscreen ? 1 : 0;  // _NET_WM_STATE_ADD, _REMOVE
    event.xclient.data.l[1] = static_cast<long>(atoms_.net_wm_state_fullscreen);
    event.xclient.data.l[3] = 1;  // a normal application asks
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else if (fullscreen) {
    // Nobody else places windows: the whole screen, above the others,
    // and back to where it was afterwards.
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XWindow root = 0;
    if (XGetGeometry(display_, window, &root, &x, &y, &width, &height, &border, &depth)) {
      state.restore =
          Rect{x, y, x + static_cast<std::int32_t>(width), y + static_cast<std::int32_t>(height)};
    }
    const PhysicalSize screen = screen_size();
    XMoveResizeWindow(display_, window, 0, 0, screen.width, screen.height);
    XRaiseWindow(display_, window);
  } else if (state.restore) {
    XMoveResizeWindow(display_, window, state.restore->left, state.restore->top,
                      static_cast<unsigned>(state.restore->width()),
                      static_cast<unsigned>(state.restore->height()));
    state.restore.reset();
  }
  XFlush(display_);
}

void X11Backend::raise(NativeWindow window) {
  if (!windows_.contains(window)) return;
  XMapRaised(display_, window);
  // Source 2: the user asked for it (a second start), which window managers
  // honour without their focus-stealing prevention.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atoms_.net_active_window;
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  // Without a window manager nobody answers that: take the focus directly.
  if (!window_manager_running()) XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  XFlush(display_);
}

void X11Backend::report(XWindow window, const NativeWindowEvent& event) {
  host_->on_window_event(window, event);
}

// ---- Events ------------------------------------------------------------------------------

void X11Backend::handle(const XEvent& event) {
  const XWindow window = event.xany.window;
  if (window == root_ && event.type == PropertyNotify) {
    if (event.xproperty.atom == atoms_.resource_manager) update_scale();
    return;
  }
  // DestroyNotify reaches us through our window's own structure mask, with
  // xany.window the destroyed window.
  auto it = windows_.find(event.type == DestroyNotify ? event.xdestroywindow.window : window);
  if (it == windows_.end()) {
    auto foreign =
        foreign_.find(event.type == DestroyNotify ? event.xdestroywindow.window : window);
    if (foreign != foreign_.end()) {
      auto handler = foreign->second;  // it may forget itself
      handler(event);
    }
    return;
  }
  WindowState& state = it->second;
  switch (event.type) {
    case ConfigureNotify:
      handle_configure(it->first, state, event);
      break;
    case PropertyNotify:
      handle_property(it->first, state, event);
      break;
    case FocusIn:
    case FocusOut: {
      const XFocusChangeEvent& focus = event.xfocus;
      // Grabs (a window manager's Alt+Tab) and the pointer's passing focus
      // move nothing; focus moving into the browser's window stays inside.
      if (focus.mode == NotifyGrab || focus.mode == NotifyUngrab || focus.detail == NotifyPointer ||
          focus.detail == NotifyPointerRoot || focus.detail == NotifyDetailNone)
        break;
      if (event.type == FocusOut && focus.detail == NotifyInferior) break;
      const bool inside = event.type == FocusIn;
      // The window itself took the focus (not a window inside it): told
      // again even when the focus was inside already, so that it is handed
      // on to the web view (the browser's window gave it back, or died).
      const bool on_window =
          inside && (focus.detail == NotifyAncestor || focus.detail == NotifyInferior ||
                     focus.detail == NotifyNonlinear);
      if (inside == state.focus_inside && !on_window) break;
      state.focus_inside = inside;
      report(it->first, native_event::Focused{inside});
      break;
    }
    case MapNotify:
      // Where the window manager placed it: the start of its moves, not a
      // move of its own.
      if (!state.position) {
        if (auto client = root_position(it->first, 0, 0)) {
          state.position =
              PhysicalPosition{client->x - state.frame_left, client->y - state.frame_top};
        }
      }
      break;
    case ClientMessage:
      handle_client_message(it->first, state, event);
      break;
    case SelectionNotify:
      handle_selection(it->first, state, event);
      break;
    case DestroyNotify: {
      const XWindow gone = it->first;
      windows_.erase(it);
      if (main_window_ == gone) main_window_ = 0;
      report(gone, native_event::Destroyed{});
      break;
    }
    default:
      break;
  }
}

void X11Backend::handle_configure(XWindow window, WindowState& state, const XEvent& event) {
  const XConfigureEvent& configure = event.xconfigure;
  const PhysicalSize size{static_cast<std::uint32_t>(configure.width),
                          static_cast<std::uint32_t>(configure.height)};
  if (size != state.size) {
    state.size = size;
    if (!state.minimized) report(window, native_event::Resized{false});
  }
  // A window manager's synthetic notice carries root coordinates; a real
  // one is relative to the frame, so ask the server.
  std::optional<PhysicalPosition> client;
  if (configure.send_event) {
    client = PhysicalPosition{configure.x, configure.y};
  } else {
    client = root_position(window, 0, 0);
  }
  if (!client) return;
  // The outer position, as the frame's top-left corner.
  const PhysicalPosition outer{client->x - state.frame_left, client->y - state.frame_top};
  if (state.position != outer) {
    state.position = outer;
    report(window, native_event::Moved{outer});
  }
}

void X11Backend::read_window_state(XWindow window, WindowState& state) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool maximized_vert = false, maximized_horz = false;
  if (XGetWindowProperty(display_, window, atoms_.net_wm_state, 0, 64, False, XA_ATOM, &type,
                         &format, &count, &after, &data) == Success &&
      data) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      maximized_vert = maximized_vert || atoms[i] == atoms_.net_wm_state_maximized_vert;
      maximized_horz = maximized_horz || atoms[i] == atoms_.net_wm_state_maximized_horz;
    }
    XFree(data);
  }
  state.maximized = maximized_vert && maximized_horz;
}

void X11Backend::handle_property(XWindow window, WindowState& state, const XEvent& event) {
  const Atom atom = event.xproperty.atom;
  if (atom == atoms_.net_wm_state) {
    read_window_state(window, state);
    return;
  }
  if (atom == atoms_.net_frame_extents) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, atoms_.net_frame_extents, 0, 4, False, XA_CARDINAL,
                           &type, &format, &count, &after, &data) == Success &&
        data) {
      if (count == 4) {
        const auto* extents = reinterpret_cast<const long*>(data);
        state.frame_left = static_cast<int>(extents[0]);
        state.frame_top = static_cast<int>(extents[2]);
      }
      XFree(data);
    }
    return;
  }
  if (atom == atoms_.wm_state) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool iconic = false;
    if (XGetWindowProperty(display_, window, atoms_.wm_state, 0, 2, False, atoms_.wm_state, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
      iconic = count >= 1 && reinterpret_cast<const long*>(data)[0] == kIconicState;
      XFree(data);
    }
    if (iconic == state.minimized) return;
    // Minimised, the client area counts as 0 × 0; restored, its size comes
    // back.
    state.minimized = iconic;
    report(window, native_event::Resized{iconic});
  }
}

void X11Backend::update_scale() {
  const double scale = scale_from_resources(resource_string());
  if (scale == scale_) return;
  scale_ = scale;
  const auto dpi = static_cast<std::uint32_t>(std::lround(scale * kBaseDpi));
  std::vector<XWindow> windows;
  for (const auto& [window, state] : windows_) windows.push_back(window);
  for (XWindow window : windows) {
    auto it = windows_.find(window);
    if (it == windows_.end()) continue;
    WindowState& state = it->second;
    // The desktop shows window contents while they are dragged.
    const DpiChange change =
        dpi_change(state.scale, dpi, state.size, state.maximized, /*drag_full_windows=*/true);
    state.scale = change.new_scale;
    set_size_hints(window, state);
    if (!change.new_client_size) continue;
    const PhysicalSize size = fit_to_screen(*change.new_client_size, screen_size());
    report(window, native_event::ScaleFactorChanged{change.new_scale, size});
    if (windows_.contains(window) && size != state.size && size.width > 0 && size.height > 0) {
      XResizeWindow(display_, window, size.width, size.height);
    }
  }
  XFlush(display_);
}

void X11Backend::theme_changed(Theme theme) {
  std::vector<XWindow> windows;
  for (const auto& [window, state] : windows_) windows.push_back(window);
  for (XWindow window : windows) report(window, native_event::ThemeChanged{theme});
}

void X11Backend::handle_client_message(XWindow window, WindowState& state, const XEvent& event) {
  const XClientMessageEvent& message = event.xclient;
  if (message.message_type == atoms_.wm_protocols) {
    const auto protocol = static_cast<Atom>(message.data.l[0]);
    if (protocol == atoms_.wm_delete_window) {
      report(window, native_event::CloseRequested{});
    } else if (protocol == atoms_.net_wm_ping) {
      // Answered once the pings that have arrived are all read: any client
      // can send them, and a flood must not cost a round of I/O each (a
      // flush reads all pending input into Xlib's queue, whose nodes Xlib
      // keeps for good). A window manager waits for the newest one.
      std::array<long, 5> data{};
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = message.data.l[i];
      pending_pong_ = data;
    }
    return;
  }
  Drag& drag = state.drag;
  const auto source = static_cast<XWindow>(message.data.l[0]);
  if (message.message_type == atoms_.xdnd_enter) {
    drag = Drag{};
    drag.source = source;
    // Up to three types travel in the message; more sit in the source's
    // XdndTypeList.
    std::vector<Atom> types;
    if (message.data.l[1] & 1) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, source, atoms_.xdnd_type_list, 0, 1024, False, XA_ATOM,
                             &type, &format, &count, &after, &data) == Success &&
          data) {
        const auto* list = reinterpret_cast<const Atom*>(data);
        types.assign(list, list + count);
        XFree(data);
      }
    } else {
      for (int i = 2; i <= 4; ++i) types.push_back(static_cast<Atom>(message.data.l[i]));
    }
    drag.offers_uri_list =
        std::find(types.begin(), types.end(), atoms_.text_uri_list) != types.end();
    return;
  }
  if (drag.source == 0 || source != drag.source) return;
  if (message.message_type == atoms_.xdnd_position) {
    drag_position(window, state, event);
  } else if (message.message_type == atoms_.xdnd_leave) {
    const bool entered = drag.entered;
    drag = Drag{};
    if (entered) report(window, native_event::Dragged{drag_event::Leave{}});
  } else if (message.message_type == atoms_.xdnd_drop) {
    drag.dropping = true;
    drag.time = static_cast<Time>(message.data.l[2]);
    // The files are gathered again for the drop, as the source may have
    // changed them.
    if (drag.offers_uri_list) {
      request_drag_data(window, state, drag.time);
    } else {
      finish_drag(window, state, {});
    }
  }
}

void X11Backend::drag_position(XWindow window, WindowState& state, const XEvent& event) {
  const XClientMessageEvent& message = event.xclient;
  Drag& drag = state.drag;
  const int root_x = static_cast<int>((message.data.l[2] >> 16) & 0xFFFF);
  const int root_y = static_cast<int>(message.data.l[2] & 0xFFFF);
  // Relative to the client area, which the web view fills.
  const auto origin = root_position(window, 0, 0);
  const DragPosition position{static_cast<double>(root_x - (origin ? origin->x : 0)),
                              static_cast<double>(root_y - (origin ? origin->y : 0))};
  drag.position = position;
  drag.time = static_cast<Time>(message.data.l[3]);
  // Every position is answered: copy is accepted anywhere in the window,
  // whatever is dragged, and positions keep coming.
  send_xdnd(drag.source, atoms_.xdnd_status,
            {static_cast<long>(window), 0b11, 0, 0, static_cast<long>(atoms_.xdnd_action_copy)});
  if (drag.entered) {
    report(window, native_event::Dragged{drag_event::Over{position}});
    return;
  }
  if (drag.awaiting_data) return;
  if (drag.offers_uri_list) {
    request_drag_data(window, state, drag.time);
  } else {
    drag.entered = true;
    report(window, native_event::Dragged{drag_event::Enter{{}, position}});
  }
}

void X11Backend::request_drag_data(XWindow window, WindowState& state, XTime time) {
  state.drag.awaiting_data = true;
  XConvertSelection(display_, atoms_.xdnd_selection, atoms_.text_uri_list, atoms_.quilmar_drop,
                    window, time);
  XFlush(display_);
}

void X11Backend::handle_selection(XWindow window, WindowState& state, const XEvent& event) {
  const XSelectionEvent& selection = event.xselection;
  if (selection.selection != atoms_.xdnd_selection || !state.drag.awaiting_data) return;
  std::vector<std::filesystem::path> paths;
  if (selection.property != None) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, selection.property, 0, 1 << 22, True, AnyPropertyType,
                           &type, &format, &count, &after, &data) == Success &&
        data) {
      if (format == 8) {
        paths = uri_list_paths(std::string_view(reinterpret_cast<const char*>(data), count));
      }
      XFree(data);
    }
  }
  finish_drag(window, state, std::move(paths));
}

void X11Backend::finish_drag(XWindow window, WindowState& state,
                             std::vector<std::filesystem::path> paths) {
  Drag& drag = state.drag;
  drag.awaiting_data = false;
  const DragPosition position = drag.position.value_or(DragPosition{});
  if (drag.dropping) {
    // A drop always follows an enter, even when the data came only now.
    if (!drag.entered) report(window, native_event::Dragged{drag_event::Enter{paths, position}});
    const XWindow source = drag.source;
    report(window, native_event::Dragged{drag_event::Drop{std::move(paths), position}});
    send_xdnd(source, atoms_.xdnd_finished,
              {static_cast<long>(window), 1, static_cast<long>(atoms_.xdnd_action_copy), 0, 0});
    if (auto it = windows_.find(window); it != windows_.end()) it->second.drag = Drag{};
    return;
  }
  drag.entered = true;
  report(window, native_event::Dragged{drag_event::Enter{std::move(paths), position}});
}

void X11Backend::send_xdnd(XWindow target, XAtom type, std::array<long, 5> data) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = data[static_cast<std::size_t>(i)];
  XSendEvent(display_, target, False, NoEventMask, &event);
  XFlush(display_);
}

}  // namespace quilmar::shell::x11
