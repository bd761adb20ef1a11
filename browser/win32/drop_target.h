// File drops on the web view: OLE drop targets on windows of ours (the
// container, the windows of ours inside it, the drop shield), turning drags
// from other programs into enter / over / drop / leave events for the
// framework instead of letting the page see them. OLE registers targets
// only on the calling process's windows (on another's the outcome is not
// defined), so the browser's windows are never touched.
//
// Threads: main thread (OLE calls the targets there, in the single-threaded
// apartment the window belongs to).
#pragma once

#include <windows.h>

#include <oleidl.h>

#include <filesystem>
#include <vector>

#include "browser/engine.h"

namespace quilmar::browser::win32 {

// The file-system paths a dragged data object carries, in order: its
// CF_HDROP list, else the file-system paths of its shell items (items
// without one are skipped), else none.
[[nodiscard]] std::vector<std::filesystem::path> dragged_paths(IDataObject* data);

// The drop targets registered by one install; revokes those whose windows
// still exist when it goes.
class DropTargets {
 public:
  DropTargets() = default;
  DropTargets(DropTargets&& other) noexcept : windows_(std::exchange(other.windows_, {})) {}
  DropTargets& operator=(DropTargets&& other) noexcept;
  DropTargets(const DropTargets&) = delete;
  DropTargets& operator=(const DropTargets&) = delete;
  ~DropTargets();

  // Registers a target on every child window of `container` that exists
  // now and belongs to this process: an earlier registration is revoked
  // first, and a window that OLE calls invalid is skipped. Windows that
  // appear later get none. With `container_too` the container gets one as
  // well, first: OLE looks for a target from the window under the pointer
  // up through its parents, so a browser window that has none of its own
  // ends at ours.
  [[nodiscard]] static DropTargets install(HWND container, DropHandler handler,
                                           bool container_too = false);
  // Registers a target on one more window of this process.
  void add(HWND window, DropHandler handler);

  [[nodiscard]] const std::vector<HWND>& windows() const { return windows_; }

 private:
  void revoke();
  std::vector<HWND> windows_;
};

}  // namespace quilmar::browser::win32
