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

#include "base/overloaded.h"
#include "base/thread.h"
#include "browser/chromium/webview_policy.h"
#include "shell/x11/xlib.h"

namespace quilmar::shell::x11 {

namespace embedder = browser::chromium::embedder;

namespace {
// Chromium's helper windows (clipboard, input method) are 1 × 1 or 10 × 10.
constexpr int kHelperWindowSide = 10;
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
                                                      std::function<void(XWindow)> found,
                                                      std::function<void(long, bool)> state) {
    std::unique_ptr<Watcher> watcher(new Watcher(parent, std::move(found), std::move(state)));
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
    watcher->wm_delete_window_ = XInternAtom(display, "WM_DELETE_WINDOW", False);
    watcher->net_wm_state_ = XInternAtom(display, "_NET_WM_STATE", False);
    watcher->net_wm_state_fullscreen_ = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    // Where the browser's own windows go: never mapped, so nothing in it
    // is ever shown.
    watcher->holder_ =
        XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(display, watcher->holder_, SubstructureNotifyMask);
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
  Watcher(XWindow parent, std::function<void(XWindow)> found, std::function<void(long, bool)> state)
      : parent_(parent), found_(std::move(found)), state_(std::move(state)) {}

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
        } else if (event.type == ClientMessage) {
          // The browser asks the window manager to change its window's
          // state (full screen); no window manager sees the window inside
          // ours, so the shell answers as one.
          const XClientMessageEvent& message = event.xclient;
          if (embedded_ != 0 && message.window == embedded_ &&
              message.message_type == net_wm_state_ && message.format == 32 &&
              (static_cast<Atom>(message.data.l[1]) == net_wm_state_fullscreen_ ||
               static_cast<Atom>(message.data.l[2]) == net_wm_state_fullscreen_)) {
            state_(message.data.l[0], true);
          }
        } else if (event.type == MapNotify && event.xmap.event == holder_) {
          decide(event.xmap.window);
        } else if (event.type == DestroyNotify) {
          std::erase(candidates, event.xdestroywindow.window);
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
          } else if (embedded_ == 0) {
            take(window);
          } else {
            // Whether it is a dialog of the browser's window is only
            // certain once the browser maps it: until then it waits where
            // nothing is shown.
            XReparentWindow(display_, window, holder_, 0, 0);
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
    embedded_ = window;
    found_(window);
  }

  // Another top-level window of the browser, mapped where nothing is
  // shown. A dialog of the browser's window (a file chooser, the print
  // dialog) goes where it belongs, to the root (a window manager then
  // frames it); a window of the browser's own (its task manager, a browser
  // window, the developer tools that the context menu's Inspect opens) is
  // closed, as its close button would, and never shown.
  void decide(XWindow window) {
    XWindow transient_for = 0;
    const browser::chromium::BrowserWindowFacts facts{
        .transient = XGetTransientForHint(display_, window, &transient_for) != 0,
        .embedded_already = true};
    if (browser::chromium::decide_browser_window(facts) ==
        browser::chromium::BrowserWindowAction::kLeave) {
      int x = 0, y = 0;
      unsigned width = 0, height = 0, border = 0, depth = 0;
      XWindow root = 0;
      XGetGeometry(display_, window, &root, &x, &y, &width, &height, &border, &depth);
      XReparentWindow(display_, window, root, x, y);
      XFlush(display_);
      return;
    }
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
  Atom wm_delete_window_ = 0;
  Atom net_wm_state_ = 0;
  Atom net_wm_state_fullscreen_ = 0;
  XWindow holder_ = 0;
  XWindow embedded_ = 0;  // the browser's window, once it is in ours
  XWindow parent_;
  std::function<void(XWindow)> found_;
  std::function<void(long, bool)> state_;
  std::atomic<int> pid_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> lost_{false};
  std::mutex mutex_;
  int x_ = 0, y_ = 0;
  std::optional<base::Thread> thread_;  // absent until it runs
};

X11Embedder::X11Embedder(X11Backend& backend) : backend_(backend) {}

X11Embedder::~X11Embedder() {
  watcher_.reset();
  if (browser_window_ != 0) backend_.forget_foreign(browser_window_);
}

base::Status X11Embedder::set_parent(std::uint64_t parent, bool visible) {
  parent_ = parent;
  feed(embedder::SetParent{visible});
  return {};
}

base::Status X11Embedder::prepare() {
  watch_status_ = {};
  feed(embedder::Prepare{});
  return watch_status_;
}

void X11Embedder::attach(int pid) { feed(embedder::Attach{pid}); }

void X11Embedder::detach() { feed(embedder::Detach{}); }

void X11Embedder::set_bounds(browser::Bounds bounds) {
  // Where a browser still to come is put in ours.
  if (watcher_) watcher_->set_position(bounds.x, bounds.y);
  feed(embedder::SetBounds{bounds});
}

void X11Embedder::set_visible(bool visible) { feed(embedder::SetVisible{visible}); }

void X11Embedder::focus() { feed(embedder::FocusWanted{}); }

void X11Embedder::parent_moved() { feed(embedder::ParentMoved{}); }

void X11Embedder::on_focus_changed(std::function<void(bool focused)> handler) {
  on_focus_ = std::move(handler);
}

void X11Embedder::on_window_lost(std::function<void()> handler) { on_lost_ = std::move(handler); }

void X11Embedder::feed(const embedder::Input& input) {
  // Carried out from a copy: a handler told of a loss may detach, which
  // feeds the rules again.
  const embedder::Actions actions = rules_.handle(input);
  for (const auto& action : actions) carry_out(action);
  XFlush(backend_.display());
}

void X11Embedder::carry_out(const embedder::Action& action) {
  Display* display = backend_.display();
  std::visit(base::Overloaded{
                 [&](const embedder::StartWatching&) {
                   watcher_.reset();
                   const unsigned watch = ++watch_;
                   std::weak_ptr<char> alive = alive_;
                   auto watcher = Watcher::start(
                       parent_,
                       [this, alive, watch](XWindow window) {
                         // Any thread may post; the loop runs it on the main thread.
                         (void)backend_.port().post([this, alive, watch, window] {
                           if (alive.lock()) embedded(window, watch);
                         });
                       },
                       [this, alive, watch](long action, bool) {
                         (void)backend_.port().post([this, alive, watch, action] {
                           if (!alive.lock() || watch != watch_) return;
                           // _NET_WM_STATE_REMOVE, _ADD, _TOGGLE
                           browser_fullscreen(action == 2 ? !fullscreen_ : action == 1);
                         });
                       });
                   if (!watcher.ok()) {
                     watch_status_ = watcher.error();
                     return;
                   }
                   watcher_ = std::move(*watcher);
                   const auto bounds = rules_.state().bounds.value_or(browser::Bounds{});
                   watcher_->set_position(bounds.x, bounds.y);
                 },
                 [&](const embedder::LookFor& look) {
                   if (watcher_) watcher_->set_pid(look.pid);
                 },
                 [&](const embedder::StopLooking&) {
                   watcher_.reset();
                   ++watch_;
                 },
                 [&](const embedder::Forget&) {
                   if (fullscreen_) backend_.set_fullscreen(parent_, false);
                   fullscreen_ = false;
                   if (browser_window_ != 0) backend_.forget_foreign(browser_window_);
                   browser_window_ = 0;
                 },
                 [&](const embedder::Place& place) {
                   // Until the web view is sized, the browser keeps the size it
                   // chose, at the place the watcher put it.
                   if (browser_window_ == 0 || !place.bounds) return;
                   XMoveResizeWindow(display, browser_window_, place.bounds->x, place.bounds->y,
                                     std::max<std::uint32_t>(place.bounds->width, 1),
                                     std::max<std::uint32_t>(place.bounds->height, 1));
                 },
                 [&](const embedder::Show&) {
                   if (browser_window_ != 0) XMapWindow(display, browser_window_);
                 },
                 [&](const embedder::Hide&) {
                   if (browser_window_ != 0) XUnmapWindow(display, browser_window_);
                 },
                 [&](const embedder::GiveFocus&) {
                   if (browser_window_ != 0) {
                     XSetInputFocus(display, browser_window_, RevertToParent, CurrentTime);
                   }
                 },
                 [&](const embedder::TellPosition& tell) {
                   if (browser_window_ == 0) return;
                   // As a window manager tells a client it moved: a synthetic
                   // notice with root coordinates.
                   const auto origin =
                       backend_.root_position(parent_, tell.bounds.x, tell.bounds.y);
                   if (!origin) return;
                   XEvent event{};
                   event.xconfigure.type = ConfigureNotify;
                   event.xconfigure.send_event = True;
                   event.xconfigure.event = browser_window_;
                   event.xconfigure.window = browser_window_;
                   event.xconfigure.x = origin->x;
                   event.xconfigure.y = origin->y;
                   event.xconfigure.width =
                       static_cast<int>(std::max<std::uint32_t>(tell.bounds.width, 1));
                   event.xconfigure.height =
                       static_cast<int>(std::max<std::uint32_t>(tell.bounds.height, 1));
                   event.xconfigure.border_width = 0;
                   event.xconfigure.above = None;
                   event.xconfigure.override_redirect = False;
                   XSendEvent(display, browser_window_, False, StructureNotifyMask, &event);
                 },
                 [&](const embedder::ReportFocus& report) {
                   if (on_focus_) on_focus_(report.focused);
                 },
                 [&](const embedder::ReportLost&) {
                   if (on_lost_) on_lost_();
                 },
             },
             action);
}

void X11Embedder::browser_fullscreen(bool fullscreen) {
  if (browser_window_ == 0) return;
  fullscreen_ = fullscreen;
  Display* display = backend_.display();
  // As a window manager confirms the state: the browser reads it back from
  // its window's property, and only then counts as full screen (and leaves
  // it on Escape).
  if (fullscreen) {
    const Atom state = backend_.atoms().net_wm_state_fullscreen;
    XChangeProperty(display, browser_window_, backend_.atoms().net_wm_state, XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&state), 1);
  } else {
    XDeleteProperty(display, browser_window_, backend_.atoms().net_wm_state);
  }
  // Our window follows the page: the whole screen, then back.
  backend_.set_fullscreen(parent_, fullscreen);
  XFlush(display);
}

void X11Embedder::embedded(XWindow window, unsigned watch) {
  if (watch != watch_) return;
  Display* display = backend_.display();
  browser_window_ = window;
  backend_.on_foreign_event(window, [this](const XEvent& event) { handle(event); });
  XSelectInput(display, window, FocusChangeMask | StructureNotifyMask | PropertyChangeMask);
  // Drags are the shell window's: the browser's own drop handling must not
  // be offered to sources that look below the top-level window.
  XDeleteProperty(display, window, backend_.atoms().xdnd_aware);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) {
    // Destroyed before we listened: no DestroyNotify will tell.
    feed(embedder::WindowFound{});
    feed(embedder::WindowGone{embedder::WindowGone::Cause::kDestroyed});
    return;
  }
  // The browser may have focused its window before the events were
  // selected.
  XWindow focused = 0;
  int revert = 0;
  XGetInputFocus(display, &focused, &revert);
  feed(embedder::WindowFound{attributes.map_state != IsUnmapped, focused == window,
                             backend_.has_focus(parent_)});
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
      feed(embedder::FocusChanged{event.type == FocusIn});
      break;
    }
    case MapNotify:
      feed(embedder::WindowMapped{backend_.has_focus(parent_)});
      break;
    case UnmapNotify:
      feed(embedder::WindowUnmapped{});
      break;
    case ConfigureNotify: {
      // Our own synthetic notices come back here too.
      const XConfigureEvent& configure = event.xconfigure;
      if (configure.send_event) break;
      feed(embedder::WindowConfigured{{configure.x, configure.y,
                                       static_cast<std::uint32_t>(configure.width),
                                       static_cast<std::uint32_t>(configure.height)}});
      break;
    }
    case PropertyNotify:
      if (event.xproperty.atom == backend_.atoms().xdnd_aware &&
          event.xproperty.state == PropertyNewValue) {
        XDeleteProperty(backend_.display(), browser_window_, backend_.atoms().xdnd_aware);
        XFlush(backend_.display());
      }
      break;
    case ReparentNotify:
      // Another program took it out of ours.
      if (event.xreparent.parent != parent_) {
        feed(embedder::WindowGone{embedder::WindowGone::Cause::kTakenAway});
      }
      break;
    case DestroyNotify: {
      // Our own window takes every window inside it along; by the time its
      // children's notices are read, it is gone from the server too.
      XWindowAttributes attributes{};
      const bool parent_gone = !XGetWindowAttributes(backend_.display(), parent_, &attributes);
      feed(embedder::WindowGone{parent_gone ? embedder::WindowGone::Cause::kWithParent
                                            : embedder::WindowGone::Cause::kDestroyed});
      break;
    }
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

}  // namespace quilmar::shell::x11
