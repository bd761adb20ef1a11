/*
 * Registers OLE drop targets on this process's windows and turns each drag over them into enter,
 * over, drop and leave events for a handler, with the dragged file paths read from the data
 * object. install walks the container's descendants with EnumChildWindows, passing an InstallState
 * through the LPARAM, and keeps only the handles whose registration succeeded. DropTargets owns
 * that list and revokes it when it is move-assigned over or destroyed. Each DropTarget remembers
 * whether its enter event reached the handler, and its over, drop and leave events are reported
 * only after that.
 */
#include "browser/win32/drop_target.h"

#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "base/win32/callback_guard.h"
#include "base/win32/com_object.h"

namespace quilmar::browser::win32 {

using base::win32::guard_callback;

namespace {

// Absent when the object offers no CF_HDROP at all.
std::optional<std::vector<std::filesystem::path>> hdrop_paths(IDataObject* data) {
  // Asks for the file list as an HGLOBAL; lindex -1 means all of the data.
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&format, &medium))) return std::nullopt;
  std::vector<std::filesystem::path> paths;
  auto drop = static_cast<HDROP>(medium.hGlobal);
  // The index 0xFFFFFFFF makes DragQueryFileW return the number of files instead of copying a
  // name.
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    // The returned length leaves out the terminator, so one extra character is allocated. For
    // "C:\a.txt" the length is 8 and the buffer is 9.
    std::wstring path(length + 1, L'\0');
    // The copy returns the characters written without the terminator, 8 in the example, so the
    // resize drops the trailing zero.
    path.resize(DragQueryFileW(drop, i, path.data(), length + 1));
    paths.emplace_back(std::move(path));
  }
  // Called only after every name has been copied out, because the HDROP lives in the medium's
  // memory.
  ReleaseStgMedium(&medium);
  return paths;
}

std::vector<std::filesystem::path> shell_item_paths(IDataObject* data) {
  std::vector<std::filesystem::path> paths;
  IShellItemArray* items = nullptr;
  // A data object with no shell items gives an empty list here, so dragged text alone yields no
  // paths.
  if (FAILED(SHCreateShellItemArrayFromDataObject(data, IID_PPV_ARGS(&items)))) return paths;
  DWORD count = 0;
  if (SUCCEEDED(items->GetCount(&count))) {
    for (DWORD i = 0; i < count; ++i) {
      IShellItem* item = nullptr;
      if (FAILED(items->GetItemAt(i, &item))) continue;
      PWSTR path = nullptr;
      // Items with no file-system path, such as virtual folders, are skipped and do not stop the
      // loop.
      if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path != nullptr) {
        paths.emplace_back(path);
      }
      CoTaskMemFree(path);
      item->Release();
    }
  }
  items->Release();
  return paths;
}

// One browser window's target. The handler's events follow the order OLE
// calls the target in: an enter, overs, then a drop or a leave.
class DropTarget final : public base::win32::ComObject<IDropTarget> {
 public:
  DropTarget(HWND window, DropHandler handler) : window_(window), handler_(std::move(handler)) {}

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL point,
                                      DWORD* effect) override {
    return guard_callback(E_UNEXPECTED, [&] {
      const POINT client = to_client(point);
      // Both fields stay cleared until the handler has returned. If the handler leaves by an
      // exception, later overs, the drop and the leave report nothing, and DragOver answers
      // DROPEFFECT_NONE.
      entered_ = false;
      effect_ = DROPEFFECT_NONE;
      DropEvent event{DropEvent::Kind::kEnter, dragged_paths(data), client.x, client.y};
      handler_(std::move(event));
      entered_ = true;
      // Whatever is dragged, even text without files, shows the copy cursor.
      effect_ = DROPEFFECT_COPY;
      *effect = effect_;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL point, DWORD* effect) override {
    return guard_callback(E_UNEXPECTED, [&] {
      if (entered_) {
        const POINT client = to_client(point);
        // Over events carry no paths because only DragEnter and Drop receive the data object.
        handler_(DropEvent{DropEvent::Kind::kOver, {}, client.x, client.y});
      }
      *effect = effect_;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE DragLeave() override {
    return guard_callback(E_UNEXPECTED, [&] {
      // A leave has no pointer position, so it reports 0,0.
      if (entered_) handler_(DropEvent{DropEvent::Kind::kLeave, {}, 0, 0});
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL point, DWORD* effect) override {
    return guard_callback(E_UNEXPECTED, [&] {
      if (entered_) {
        const POINT client = to_client(point);
        handler_(DropEvent{DropEvent::Kind::kDrop, dragged_paths(data), client.x, client.y});
      }
      // Nothing goes into the page: the drop ends here.
      *effect = effect_;
      return S_OK;
    });
  }

 private:
  ~DropTarget() = default;

  POINT to_client(POINTL screen) const {
    POINT point{screen.x, screen.y};
    ScreenToClient(window_, &point);
    return point;
  }

  HWND window_;
  DropHandler handler_;
  // True only after the last DragEnter's handler call returned normally.
  bool entered_ = false;
  // Answered to OLE from DragOver and Drop, so they repeat what DragEnter decided.
  DWORD effect_ = DROPEFFECT_NONE;
};

// Carries the handler and the registered windows through EnumChildWindows, which passes only one
// LPARAM to its callback.
struct InstallState {
  DropHandler handler;
  std::vector<HWND> registered;
};

bool register_on(HWND window, const DropHandler& handler) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // Windows owned by other processes are skipped and never get a target.
  if (owner != GetCurrentProcessId()) return false;
  // Drops any earlier registration, since RegisterDragDrop fails on a window that already has one.
  // Only an invalid-window result stops here; "not registered" goes on.
  if (RevokeDragDrop(window) == DRAGDROP_E_INVALIDHWND) return false;
  auto* target = new DropTarget(window, handler);
  const bool registered = SUCCEEDED(RegisterDragDrop(window, target));
  target->Release();  // the registration holds its own reference
  return registered;
}

BOOL CALLBACK install_on(HWND window, LPARAM raw) {
  auto& state = *reinterpret_cast<InstallState*>(raw);
  if (register_on(window, state.handler)) state.registered.push_back(window);
  // Returning TRUE keeps the enumeration going even after a window fails.
  return TRUE;
}

}  // namespace

std::vector<std::filesystem::path> dragged_paths(IDataObject* data) {
  if (data == nullptr) return {};
  // A CF_HDROP with zero files still wins and returns empty. Shell items are read only when
  // CF_HDROP is absent altogether.
  if (auto paths = hdrop_paths(data)) return std::move(*paths);
  return shell_item_paths(data);
}

DropTargets& DropTargets::operator=(DropTargets&& other) noexcept {
  if (this != &other) {
    revoke();
    // Leaves `other` empty, so its destructor revokes nothing that now belongs to this object.
    windows_ = std::exchange(other.windows_, {});
  }
  return *this;
}

DropTargets::~DropTargets() { revoke(); }

void DropTargets::revoke() {
  for (HWND window : windows_) {
    // Windows destroyed in the meantime are skipped.
    if (IsWindow(window)) RevokeDragDrop(window);
  }
  windows_.clear();
}

void DropTargets::add(HWND window, DropHandler handler) {
  if (register_on(window, handler)) windows_.push_back(window);
}

DropTargets DropTargets::install(HWND container, DropHandler handler, bool container_too) {
  InstallState state{std::move(handler), {}};
  // The container is registered before its descendants, so it is first in windows().
  if (container_too) install_on(container, reinterpret_cast<LPARAM>(&state));
  // EnumChildWindows visits every descendant, not only direct children.
  EnumChildWindows(container, install_on, reinterpret_cast<LPARAM>(&state));
  DropTargets targets;
  targets.windows_ = std::move(state.registered);
  return targets;
}

}  // namespace quilmar::browser::win32
