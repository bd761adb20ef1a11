#include "shell/x11/x11_embedder.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread.h"
#include "shell/x11/xlib.h"

namespace quilmar::shell::x11 {

namespace {
// Chromium's helper windows (clipboard, input method) are 1 × 1 or 10 × 10.
constexpr int kHelperWindowSide = 10;
// How the browser titles its developer tools' window.
constexpr std::string_view kDeveloperToolsTitle = "DevTools";
// It reads events and a few properties: a small stack is plenty.
constexpr std::string_view kWatcherThreadName = "browser-watcher";
constexpr std::size_t kWatcherStackSize = 256 * 1024;
}  // namespace

// Watches the root for the browser's window, on a thread and a display
// connection of its own: the main thread may be waiting on the browser's
// pipe exactly while the browser creates its window.
class X11Embedder::Watcher {
 public:
  // Selects the root's creations before returning, so that a browser
  // started afterwards cannot create its window unseen.
  static base::Result<std::unique_ptr<Watcher>> start(XWindow parent,
                                                      std::function<void(XWindow)> found) {
    std::unique_ptr<Watcher> watcher(new Watcher(parent, std::move(found)));
    watcher->display_ = XOpenDisplay(nullptr);
    if (!watcher->display_) return base::Error(std::string(kNoDisplayText));
    watcher->stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (watcher->stop_fd_ < 0) return base::Error(std::string("eventfd: ") + std::strerror(errno));
    Display* display = watcher->display_;
    // A lost display ends the watcher, not the process (Xlib's default).
    XSetIOErrorExitHandler(
        display, [](Display*, void* lost) { static_cast<std::atomic<bool>*>(lost)->store(true); },
        &watcher->lost_);
    int event_base = 0, error_base = 0;
    watcher->xres_ = XResQueryExtension(display, &event_base, &error_base) != 0;
    watcher->net_wm_pid_ = XInternAtom(display, "_NET_WM_PID", False);
    watcher->wm_protocols_ = XInternAtom(display, "WM_PROTOCOLS", False);
    watcher->net_wm_name_ = XInternAtom(display, "_NET_WM_NAME", False);
    watcher->wm_delete_window_ = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    auto thread = base::spawn_thread(std::string(kWatcherThreadName), kWatcherStackSize,
                                     [w = watcher.get()] { w->run(); });
    if (!thread.ok()) return thread.error();
    watcher->thread_.emplace(std::move(*thread));
    return watcher;
  }

  ~Watcher() {
    if (thread_) {
      stop_ = true;
      const std::uint64_t one = 1;
      (void)!::write(stop_fd_, &one, sizeof one);
      thread_->join();
    }
    // A display lost under Xlib cannot even be closed (its lock stays
    // taken); the process is ending with it anyway.
    if (display_ && !lost_) XCloseDisplay(display_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
  }

  void set_pid(int pid) {
    pid_ = pid;
    const std::uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
  }
  void set_position(int x, int y) {
    std::lock_guard lock(mutex_);
    x_ = x;
    y_ = y;
  }

 private:
  Watcher(XWindow parent, std::function<void(XWindow)> found)
      : parent_(parent), found_(std::move(found)) {}

  int owner_pid(XWindow window) {
    if (xres_) {
      XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
      long count = 0;
      XResClientIdValue* ids = nullptr;
      int pid = -1;
      if (XResQueryClientIds(display_, 1, &spec, &count, &ids) == Success) {
        for (long i = 0; i < count && pid < 0; ++i) pid = XResGetClientPid(&ids[i]);
        XResClientIdsDestroy(count, ids);
      }
      return pid;
    }
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    int pid = -1;
    if (XGetWindowProperty(display_, window, net_wm_pid_, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        data) {
      if (items == 1 && format == 32) pid = static_cast<int>(*reinterpret_cast<long*>(data));
      XFree(data);
    }
    return pid;
  }

  void run() {
    std::vector<XWindow> candidates;
    // The browser's other top-level windows once its own sits in ours.
    std::vector<XWindow> others;
    bool embedded = false;
    const XWindow root = DefaultRootWindow(display_);
    while (true) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == CreateNotify) {
          const XCreateWindowEvent& created = event.xcreatewindow;
          if (created.parent != root || created.override_redirect ||
              created.width <= kHelperWindowSide || created.height <= kHelperWindowSide)
            continue;
          candidates.push_back(created.window);
          // Without XRes the owner is known once the window names its
          // process, which a browser does before it maps the window.
          if (!xres_)
            XSelectInput(display_, created.window, PropertyChangeMask | StructureNotifyMask);
        } else if (event.type == PropertyNotify) {
          if (std::find(others.begin(), others.end(), event.xproperty.window) != others.end())
            close_if_developer_tools(event.xproperty.window);
        } else if (event.type == DestroyNotify) {
          std::erase(candidates, event.xdestroywindow.window);
          std::erase(others, event.xdestroywindow.window);
        }
      }
      if (lost_) return;
      const int pid = pid_.load();
      if (pid > 0) {
        std::vector<XWindow> undecided;
        for (XWindow window : candidates) {
          const int owner = owner_pid(window);
          if (owner < 0 && !xres_) {
            undecided.push_back(window);  // it may name its process later
          } else if (owner != pid) {
            continue;  // another program's
          } else if (!embedded) {
            take(window);
            embedded = true;
          } else {
            others.push_back(window);
            XSelectInput(display_, window, PropertyChangeMask | StructureNotifyMask);
            close_if_developer_tools(window);
          }
        }
        candidates = std::move(undecided);
        XFlush(display_);
      }
      pollfd fds[] = {{ConnectionNumber(display_), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(stop_fd_, &count, sizeof count);
        if (stop_) return;
      }
    }
  }

  void take(XWindow window) {
    int x = 0, y = 0;
    {
      std::lock_guard lock(mutex_);
      x = x_;
      y = y_;
    }
    XReparentWindow(display_, window, parent_, x, y);
    XSync(display_, False);
    found_(window);
  }

  // The context menu's Inspect opens the developer tools in a window of
  // their own, which no switch or page script can prevent (the policy that
  // would also refuses the protocol the engine uses): it is closed as soon
  // as it names itself, as its close button would.
  void close_if_developer_tools(XWindow window) {
    bool developer_tools = false;
    // The browser names its windows in UTF-8, in both properties.
    for (Atom name : {net_wm_name_, static_cast<Atom>(XA_WM_NAME)}) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, window, name, 0, 64, False, AnyPropertyType, &type, &format,
                             &items, &after, &data) == Success &&
          data) {
        developer_tools = developer_tools ||
                          (format == 8 && std::string_view(reinterpret_cast<char*>(data), items)
                                              .starts_with(kDeveloperToolsTitle));
        XFree(data);
      }
    }
    if (!developer_tools) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = wm_protocols_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(wm_delete_window_);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

  Display* display_ = nullptr;
  int stop_fd_ = -1;
  bool xres_ = false;
  Atom net_wm_pid_ = 0;
  Atom wm_protocols_ = 0;
  Atom net_wm_name_ = 0;
  Atom wm_delete_window_ = 0;
  XWindow parent_;
  std::function<void(XWindow)> found_;
  std::atomic<int> pid_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> lost_{false};
  std::mutex mutex_;
  int x_ = 0, y_ = 0;
  std::optional<base::Thread> thread_;  // absent until it runs
};

X11Embedder::X11Embedder(X11Backend& backend, base::MainThread& main_thread)
    : backend_(backend), main_thread_(main_thread) {}

X11Embedder::~X11Embedder() {
  watcher_.reset();
  forget();
}

base::Status X11Embedder::set_parent(std::uint64_t parent, bool visible) {
  parent_ = parent;
  visible_ = visible;
  return {};
}

base::Status X11Embedder::prepare() {
  watcher_.reset();
  std::weak_ptr<char> alive = alive_;
  auto watcher = Watcher::start(parent_, [this, alive](XWindow window) {
    // Any thread may post; the loop runs it on the main thread.
    (void)main_thread_.post([this, alive, window] {
      if (alive.lock()) embedded(window);
    });
  });
  if (!watcher.ok()) return watcher.error();
  watcher_ = std::move(*watcher);
  watcher_->set_position(bounds_.x, bounds_.y);
  return {};
}

void X11Embedder::attach(int pid) {
  if (watcher_) watcher_->set_pid(pid);
}

void X11Embedder::detach() {
  watcher_.reset();
  forget();
}

void X11Embedder::forget() {
  if (browser_window_ == 0) return;
  backend_.forget_foreign(browser_window_);
  browser_window_ = 0;
  mapped_ = false;
  hidden_ = false;
  // Its window is gone with the browser or with ours: no blur of its own,
  // the window's next focus goes to the next browser.
  focus_inside_ = false;
}

void X11Embedder::embedded(XWindow window) {
  forget();
  browser_window_ = window;
  Display* display = backend_.display();
  backend_.on_foreign_event(window, [this](const XEvent& event) { handle(event); });
  XSelectInput(display, window, FocusChangeMask | StructureNotifyMask | PropertyChangeMask);
  // Drags are the shell window's: the browser's own drop handling must not
  // be offered to sources that look below the top-level window.
  XDeleteProperty(display, window, backend_.atoms().xdnd_aware);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes)) {
    mapped_ = attributes.map_state != IsUnmapped;
  }
  // The browser may have focused its window before the events were
  // selected.
  XWindow focused = 0;
  int revert = 0;
  XGetInputFocus(display, &focused, &revert);
  if (focused == window) report_focus(true);
  place();
  parent_moved();
  if (backend_.has_focus(parent_)) focus_wanted_ = true;
  if (focus_wanted_ && mapped_) focus();
  XFlush(display);
}

void X11Embedder::place() {
  if (browser_window_ == 0 || !bounds_known_) return;
  XMoveResizeWindow(backend_.display(), browser_window_, bounds_.x, bounds_.y,
                    std::max<std::uint32_t>(bounds_.width, 1),
                    std::max<std::uint32_t>(bounds_.height, 1));
  // The browser maps its window itself; the shell only hides it (its error
  // page, until ours replaces it) and shows it again.
  if (!visible_ && mapped_) {
    XUnmapWindow(backend_.display(), browser_window_);
    hidden_ = true;
  } else if (visible_ && hidden_) {
    XMapWindow(backend_.display(), browser_window_);
    hidden_ = false;
  }
  XFlush(backend_.display());
}

void X11Embedder::handle(const XEvent& event) {
  switch (event.type) {
    case FocusIn:
    case FocusOut: {
      const XFocusChangeEvent& focus = event.xfocus;
      if (focus.mode == NotifyGrab || focus.mode == NotifyUngrab || focus.detail == NotifyPointer ||
          focus.detail == NotifyPointerRoot || focus.detail == NotifyDetailNone)
        break;
      if (event.type == FocusOut && focus.detail == NotifyInferior) break;
      // Focus that moves up to our own window (its parent) comes straight
      // back: the shell's window hands it on, and a blur in between would be
      // noise. Focus that moves further up is gone: the window was
      // minimised or unmapped, and the server gave the focus to the root.
      if (event.type == FocusOut && focus.detail == NotifyAncestor && focus_stays_inside()) break;
      report_focus(event.type == FocusIn);
      break;
    }
    case MapNotify:
      mapped_ = true;
      if (!visible_) {
        XUnmapWindow(backend_.display(), browser_window_);
        hidden_ = true;
        XFlush(backend_.display());
      } else if (focus_wanted_ || backend_.has_focus(parent_)) {
        focus();
      }
      break;
    case UnmapNotify:
      mapped_ = false;
      break;
    case ConfigureNotify: {
      // The browser takes itself for a top-level window and may size
      // itself (a remembered placement): it stays at the web view's bounds.
      const XConfigureEvent& configure = event.xconfigure;
      if (configure.send_event || !bounds_known_) break;
      if (configure.x != bounds_.x || configure.y != bounds_.y ||
          static_cast<std::uint32_t>(configure.width) != bounds_.width ||
          static_cast<std::uint32_t>(configure.height) != bounds_.height) {
        place();
      }
      break;
    }
    case PropertyNotify:
      if (event.xproperty.atom == backend_.atoms().xdnd_aware &&
          event.xproperty.state == PropertyNewValue) {
        XDeleteProperty(backend_.display(), browser_window_, backend_.atoms().xdnd_aware);
        XFlush(backend_.display());
      }
      break;
    case DestroyNotify:
      forget();
      break;
    default:
      break;
  }
}

bool X11Embedder::focus_stays_inside() const {
  XWindow focused = 0;
  int revert = 0;
  XGetInputFocus(backend_.display(), &focused, &revert);
  return focused != 0 && (focused == parent_ || focused == browser_window_);
}

void X11Embedder::report_focus(bool inside) {
  if (inside == focus_inside_) return;
  focus_inside_ = inside;
  if (on_focus_) on_focus_(inside);
}

void X11Embedder::set_bounds(browser::Bounds bounds) {
  bounds_ = bounds;
  bounds_known_ = true;
  if (watcher_) watcher_->set_position(bounds.x, bounds.y);
  place();
}

void X11Embedder::set_visible(bool visible) {
  visible_ = visible;
  place();
}

void X11Embedder::focus() {
  focus_wanted_ = true;
  if (browser_window_ == 0 || !mapped_) return;
  focus_wanted_ = false;
  XSetInputFocus(backend_.display(), browser_window_, RevertToParent, CurrentTime);
  XFlush(backend_.display());
}

void X11Embedder::parent_moved() {
  if (browser_window_ == 0) return;
  // As a window manager tells a client it moved: a synthetic notice with
  // root coordinates.
  const auto origin = backend_.root_position(parent_, bounds_.x, bounds_.y);
  if (!origin) return;
  XEvent event{};
  event.xconfigure.type = ConfigureNotify;
  event.xconfigure.send_event = True;
  event.xconfigure.event = browser_window_;
  event.xconfigure.window = browser_window_;
  event.xconfigure.x = origin->x;
  event.xconfigure.y = origin->y;
  event.xconfigure.width = static_cast<int>(std::max<std::uint32_t>(bounds_.width, 1));
  event.xconfigure.height = static_cast<int>(std::max<std::uint32_t>(bounds_.height, 1));
  event.xconfigure.border_width = 0;
  event.xconfigure.above = None;
  event.xconfigure.override_redirect = False;
  XSendEvent(backend_.display(), browser_window_, False, StructureNotifyMask, &event);
  XFlush(backend_.display());
}

void X11Embedder::on_focus_changed(std::function<void(bool focused)> handler) {
  on_focus_ = std::move(handler);
}

}  // namespace quilmar::shell::x11
