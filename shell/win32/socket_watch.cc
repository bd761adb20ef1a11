/*
 * Watches sockets for the message pump. Winsock posts kSocketMessage to a message-only window for
 * each watched socket, and request_pass posts the same message itself. The window procedure finds
 * the SocketWatch through the window's user data and runs pass(). pass() asks WSAPoll, with no
 * wait, what every entry is ready for and calls the callbacks. A pass that reported anything posts
 * another, so readiness that lasts is reported again. Each watch call stamps its entry with a new
 * generation, so a pass can tell a watch that was replaced during its callbacks.
 */
#include "shell/win32/socket_watch.h"

#include <winsock2.h>

#include <string>
#include <utility>
#include <vector>

#include "base/win32/callback_guard.h"
#include "base/win32/text.h"

namespace quilmar::shell::win32 {

namespace {

using base::has;
using base::Interest;

// Both Winsock's notices and our own requests for a pass.
constexpr UINT kSocketMessage = WM_APP + 0x51;

// Neither wparam nor lparam is read: any kSocketMessage, whichever socket or event Winsock names,
// leads to one full pass over all entries.
LRESULT CALLBACK socket_watch_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != kSocketMessage) return DefWindowProcW(window, message, wparam, lparam);
  auto* watch = reinterpret_cast<SocketWatch*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // The user data is null before create stores the pointer and after the destructor clears it, so
  // messages arriving then run no pass.
  if (watch == nullptr) return 0;
  return base::win32::guard_callback<LRESULT>(0, [&] {
    watch->pass();
    return 0;
  });
}

// FD_CLOSE is in both sets so that a closed peer wakes a pass whatever is watched. For example,
// kReadable gives FD_READ|FD_ACCEPT|FD_CLOSE, and kNone gives 0.
long winsock_events(Interest interest) {
  long events = 0;
  if (has(interest, Interest::kReadable)) events |= FD_READ | FD_ACCEPT | FD_CLOSE;
  if (has(interest, Interest::kWritable)) events |= FD_WRITE | FD_CLOSE;
  return events;
}

}  // namespace

base::Result<std::unique_ptr<SocketWatch>> SocketWatch::create() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW type{};
  type.cbSize = sizeof(type);
  type.lpfnWndProc = socket_watch_procedure;
  type.hInstance = instance;
  type.lpszClassName = kSocketWatchClassName;
  RegisterClassExW(&type);  // fails harmlessly when a second watch registers it again
  HWND window = CreateWindowExW(0, kSocketWatchClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, instance, nullptr);
  if (window == nullptr) {
    return base::Error("socket watch window: " + base::win32::system_error_text(GetLastError()));
  }
  // Until the next line stores the pointer, a message reaching the window finds null user data and
  // is dropped.
  std::unique_ptr<SocketWatch> watch(new SocketWatch(window));
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(watch.get()));
  return watch;
}

// Notices are cancelled and the user data cleared before the window goes, so messages still
// handled for this window find no SocketWatch to call.
SocketWatch::~SocketWatch() {
  for (const auto& [socket, entry] : entries_) {
    WSAAsyncSelect(static_cast<SOCKET>(socket), window_, 0, 0);
  }
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
}

base::Status SocketWatch::watch(Descriptor socket, Interest interest,
                                std::function<void(Interest)> on_ready) {
  const long events = winsock_events(interest);
  // With no events, WSAAsyncSelect is given message 0 and cancels the notices. The entry is still
  // stored, with kNone, and pass skips it.
  if (WSAAsyncSelect(static_cast<SOCKET>(socket), window_, events == 0 ? 0 : kSocketMessage,
                     events) != 0) {
    const int code = WSAGetLastError();
    return base::Error("WSAAsyncSelect: " +
                       base::win32::system_error_text(static_cast<DWORD>(code)));
  }
  // A new generation for every call, also for the same socket, lets a running pass skip a result
  // that was polled for the earlier watch.
  entries_[socket] = Entry{interest, std::move(on_ready), next_generation_++};
  // What the socket is ready for already may have been announced before.
  if (interest != Interest::kNone) request_pass();
  return {};
}

void SocketWatch::unwatch(Descriptor socket) {
  // An unknown socket is left alone: no WSAAsyncSelect call is made.
  if (entries_.erase(socket) == 0) return;
  WSAAsyncSelect(static_cast<SOCKET>(socket), window_, 0, 0);
}

void SocketWatch::request_pass() {
  // At most one pass message is queued. pass() clears the flag first. If PostMessageW fails, the
  // flag stays false so the next request tries again.
  if (pass_posted_) return;
  pass_posted_ = PostMessageW(window_, kSocketMessage, 0, 0) != FALSE;
}

void SocketWatch::pass() {
  pass_posted_ = false;
  // The sockets and generations are copied out first because callbacks may add, replace or erase
  // entries while the results are handled.
  std::vector<WSAPOLLFD> polled;
  std::vector<std::uint64_t> generations;
  for (const auto& [socket, entry] : entries_) {
    SHORT events = 0;
    if (has(entry.interest, Interest::kReadable)) events |= POLLRDNORM;
    if (has(entry.interest, Interest::kWritable)) events |= POLLWRNORM;
    if (events == 0) continue;
    polled.push_back(WSAPOLLFD{static_cast<SOCKET>(socket), events, 0});
    generations.push_back(entry.generation);
  }
  // A timeout of 0 never blocks. An error (-1) or nothing ready (0) ends the pass without asking
  // for another.
  if (polled.empty() || WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), 0) <= 0) return;
  bool reported = false;
  for (std::size_t i = 0; i < polled.size(); ++i) {
    const SHORT got = polled[i].revents;
    if (got == 0) continue;
    // A callback may have changed or ended this watch, or any other.
    auto it = entries_.find(static_cast<Descriptor>(polled[i].fd));
    if (it == entries_.end() || it->second.generation != generations[i]) continue;
    const Interest watched = it->second.interest;
    Interest ready = Interest::kNone;
    // On error or hang-up, every watched interest is reported. For example, a watch for kReadable
    // gets kReadable even without POLLRDNORM.
    if ((got & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      ready = watched;  // the next read or write tells what happened
    } else {
      if ((got & POLLRDNORM) != 0) ready = ready | Interest::kReadable;
      if ((got & POLLWRNORM) != 0) ready = ready | Interest::kWritable;
    }
    if (ready == Interest::kNone) continue;
    // The callback is copied first: if it replaces or erases its own entry, the stored function is
    // destroyed while it still runs.
    const auto on_ready = it->second.on_ready;
    reported = true;
    on_ready(ready);
  }
  // As a poll loop would on its next turn: what is still ready is reported
  // again, after whatever else waits in the queue.
  if (reported) request_pass();
}

}  // namespace quilmar::shell::win32
