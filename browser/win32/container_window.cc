/*
 * Hosts the web view's container window and the two subclasses around it. Any thread may post a
 * closure, and only its heap address travels in the message. That address is first recorded in a
 * mutex-guarded set. The container's subclass runs a closure only if it takes the address back out
 * of that set. The parent's subclass only waits to remove itself, so create_container_window must
 * come before post_to_container or release_parent.
 */
#include "browser/win32/container_window.h"

#include <commctrl.h>
#include <objbase.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/win32/callback_guard.h"
#include "base/win32/text.h"

namespace quilmar::browser::win32 {

using base::win32::guard_callback;

namespace {

using Closure = std::function<void()>;

// The closures posted and not yet run. Any program on the desktop can post
// a registered message to our window: only an address we posted ourselves
// is ever called. Any thread posts; the main thread takes.
std::mutex posted_mutex;
// A function-local static, so the set exists before its first use whatever the order of static
// initialization; every access holds posted_mutex.
std::unordered_set<const Closure*>& posted() {
  static std::unordered_set<const Closure*> set;
  return set;
}

// The closure at `address` if we posted it, now owned by the caller.
std::unique_ptr<Closure> take_posted(WPARAM address) {
  auto* closure = reinterpret_cast<Closure*>(address);
  const std::lock_guard lock(posted_mutex);
  // An address missing from the set, whether forged or already taken, is never dereferenced or
  // freed. Erasing under the lock lets each posted closure run at most once.
  if (posted().erase(closure) == 0) return nullptr;
  return std::unique_ptr<Closure>(closure);
}

LRESULT CALLBACK container_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SETFOCUS) {
    // Focus belongs to the browser's window inside.
    if (HWND child = GetWindow(window, GW_CHILD); child != nullptr) SetFocus(child);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK container_subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                    UINT_PTR id, DWORD_PTR) {
  if (message == container_exec_message()) {
    std::unique_ptr<Closure> closure = take_posted(wparam);
    // An empty std::function is skipped, because calling it would throw std::bad_function_call.
    if (closure && *closure) guard_callback(0, [&] { return ((*closure)(), 0); });
    // RDW_INTERNALPAINT queues a WM_PAINT even though nothing is invalid.
    RedrawWindow(window, nullptr, nullptr, RDW_INTERNALPAINT);
    return 0;
  }
  // WM_NCDESTROY is the last message a window gets, so the subclass detaches there, and the
  // message still goes on to the default procedure.
  if (message == WM_NCDESTROY) RemoveWindowSubclass(window, container_subclass, id);
  return DefSubclassProc(window, message, wparam, lparam);
}

LRESULT CALLBACK parent_subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                 UINT_PTR id, DWORD_PTR) {
  // The release message is consumed here and not forwarded, while WM_DESTROY below removes the
  // subclass and still passes the message on.
  if (message == kReleaseParentMessage) {
    RemoveWindowSubclass(window, parent_subclass, id);
    return 0;
  }
  if (message == WM_DESTROY) RemoveWindowSubclass(window, parent_subclass, id);
  return DefSubclassProc(window, message, wparam, lparam);
}

void register_container_class(HINSTANCE instance) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof(type);
  type.style = CS_HREDRAW | CS_VREDRAW;
  type.lpfnWndProc = container_procedure;
  type.hInstance = instance;
  type.lpszClassName = kContainerClassName;
  // Registered with every web view; every registration but the first fails,
  // which is harmless.
  RegisterClassExW(&type);
}

}  // namespace

UINT container_exec_message() {
  // A thread-safe function-local static, so the message is registered once per process.
  static const UINT id = RegisterWindowMessageA(std::string(kContainerExecMessageName).c_str());
  return id;
}

base::Result<HWND> create_container_window(HWND parent, bool visible) {
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  register_container_class(instance);
  RECT client{};
  // The client rectangle's left and top are 0, so a parent with an 800x600 client area gets a
  // container at (0, 0) sized 800x600.
  GetClientRect(parent, &client);
  const DWORD style = WS_CHILD | WS_CLIPCHILDREN | (visible ? WS_VISIBLE : 0);
  HWND container = CreateWindowExW(0, kContainerClassName, L"", style, 0, 0, client.right,
                                   client.bottom, parent, nullptr, instance, nullptr);
  if (container == nullptr) {
    // GetLastError is read straight after the failed CreateWindowExW, before another call can
    // replace it.
    return base::Error(base::win32::system_error_text(GetLastError())).wrap(kContainerFailedText);
  }
  SetWindowPos(container, HWND_TOP, 0, 0, 0, 0,
               SWP_ASYNCWINDOWPOS | SWP_NOOWNERZORDER | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
  // Fixed ids mean that subclassing the same window again with the same procedure updates the
  // existing subclass instead of stacking a second one.
  SetWindowSubclass(container, container_subclass, kContainerSubclassId, 0);
  SetWindowSubclass(parent, parent_subclass, kParentSubclassId, 0);
  return container;
}

base::Status post_to_container(HWND container, std::function<void()> closure) {
  auto boxed = std::make_unique<Closure>(std::move(closure));
  {
    const std::lock_guard lock(posted_mutex);
    // The address is recorded before posting, because the main thread may take the message before
    // PostMessageW returns.
    posted().insert(boxed.get());
  }
  if (!PostMessageW(container, container_exec_message(), reinterpret_cast<WPARAM>(boxed.get()),
                    0)) {
    // Read before locking, so nothing in between can overwrite it. On this path the erase drops
    // the address, and boxed frees the closure when it goes out of scope.
    const DWORD failure = GetLastError();
    const std::lock_guard lock(posted_mutex);
    posted().erase(boxed.get());
    return base::Error(base::win32::system_error_text(failure)).wrap(kContainerPostFailedText);
  }
  // Released only after a successful post, and take_posted's unique_ptr reclaims it.
  boxed.release();  // the container's procedure owns it now
  return {};
}

void set_container_bounds(HWND container, std::int32_t x, std::int32_t y, std::uint32_t width,
                          std::uint32_t height) {
  SetWindowPos(container, nullptr, x, y, static_cast<int>(width), static_cast<int>(height),
               SWP_ASYNCWINDOWPOS | SWP_NOACTIVATE | SWP_NOZORDER);
}

void release_parent(HWND parent) {
  // SendMessageW returns only after the parent's window procedure has handled the message.
  SendMessageW(parent, kReleaseParentMessage, 0, 0);
  // In case the subclass could not take the message.
  RemoveWindowSubclass(parent, parent_subclass, kParentSubclassId);
}

}  // namespace quilmar::browser::win32
