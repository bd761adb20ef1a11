// The container window of a web view: a child window of class
// "SHELLVIEW_WEBVIEW" that fills the shell's window and parents the
// browser's own windows, and the two subclasses around it: the container's
// (1126) runs closures posted with "ShellView::ExecMsg", the parent's (1124)
// stays until the web view lets go of its window (message 1125) or the
// window is destroyed. The run loop passes the window's size, moves and
// focus to the web view, so the parent's subclass has nothing else to do.
//
// Threads: main thread (the browser's single-threaded COM apartment),
// except post_to_container, which any thread may call.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.h"

namespace quilmar::browser::win32 {

inline constexpr wchar_t kContainerClassName[] = L"SHELLVIEW_WEBVIEW";
inline constexpr std::string_view kContainerExecMessageName = "ShellView::ExecMsg";
inline constexpr UINT_PTR kParentSubclassId = 1124;
inline constexpr UINT_PTR kContainerSubclassId = 1126;
inline constexpr std::string_view kContainerFailedText =
    "failed to create the web view's container window";
inline constexpr std::string_view kContainerPostFailedText =
    "failed to post to the web view's container window";
// Sent to the parent when the web view lets go of it (WM_USER + 101).
inline constexpr UINT kReleaseParentMessage = WM_USER + 101;

// "ShellView::ExecMsg", registered on first use.
[[nodiscard]] UINT container_exec_message();

// Joins the calling thread to a single-threaded COM apartment (its result
// is ignored: an apartment the thread already has will do), registers the
// class, creates the container at (0, 0) with the parent's client size, puts
// it on top of its siblings and subclasses it and its parent.
[[nodiscard]] base::Result<HWND> create_container_window(HWND parent, bool visible);

// Runs `closure` on the main thread, from the container's window procedure,
// followed by an internal repaint. When the post fails (the container is
// gone, its queue is full) the closure is dropped without running.
base::Status post_to_container(HWND container, std::function<void()> closure);

// Moves the container (asynchronously, like the browser's own windows).
void set_container_bounds(HWND container, std::int32_t x, std::int32_t y, std::uint32_t width,
                          std::uint32_t height);

// The web view lets go of its parent: message 1125 makes the parent's
// subclass remove itself.
void release_parent(HWND parent);

}  // namespace quilmar::browser::win32
