/*
 * Keeps one WindowRecord per window id in an ordered map. Lookups by id are direct, while lookups
 * by native handle or label, and the web-view queries, walk the map in id order and take the first
 * match. A record owns its native window through a shared NativeWindowOwner, so erasing or
 * replacing a record releases the native window once no other copy holds that owner.
 */
#include "shell/window_store.h"

#include <utility>

namespace quilmar::shell {

void WindowStore::add(WindowId id, WindowRecord record) {
  // Replacing drops the old record's owner, which releases its native window if nothing else
  // shares it.
  windows_.insert_or_assign(id, std::move(record));
}

void WindowStore::remove(WindowId id) { windows_.erase(id); }

void WindowStore::clear() { windows_.clear(); }

// The pointer stays valid until that id is erased; adding other windows does not move map entries.
WindowRecord* WindowStore::find(WindowId id) {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : &it->second;
}

const WindowRecord* WindowStore::find(WindowId id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : &it->second;
}

// Matches native_id, which remains set after a close, so a closed window is still found until its
// record is removed.
std::optional<WindowId> WindowStore::find_native(NativeWindow native) const {
  for (const auto& [id, record] : windows_) {
    if (record.native_id == native) return id;
  }
  return std::nullopt;
}

std::optional<WindowId> WindowStore::find_label(std::string_view label) const {
  for (const auto& [id, record] : windows_) {
    if (record.label == label) return id;
  }
  return std::nullopt;
}

std::vector<WindowId> WindowStore::ids() const {
  std::vector<WindowId> ids;
  for (const auto& [id, record] : windows_) ids.push_back(id);
  return ids;
}

std::optional<NativeWindow> WindowStore::native_window(WindowId id) const {
  const WindowRecord* record = find(id);
  // A record whose owner was dropped by a close gives nothing, even though its native_id is still
  // stored.
  if (!record || !record->native) return std::nullopt;
  return record->native_id;
}

void WindowStore::expect_webview(WindowId id) {
  // An unknown id is ignored.
  if (WindowRecord* record = find(id)) record->webview_expected = true;
}

void WindowStore::attach_webview(WindowId id, WebviewId webview_id, std::string label,
                                 std::shared_ptr<Webview> webview) {
  WindowRecord* record = find(id);
  // For an unknown id the web view is not stored, and this call's reference to it ends here.
  if (!record) return;
  record->webviews.push_back({webview_id, std::move(label), std::move(webview)});
  // has_children turns true only with the second web view attached.
  record->has_children = record->webviews.size() > 1;
}

bool WindowStore::has_webview(std::string_view label) const {
  for (const auto& [id, record] : windows_) {
    for (const WebviewSlot& slot : record.webviews) {
      if (slot.label == label) return true;
    }
  }
  return false;
}

std::vector<std::string> WindowStore::webview_labels() const {
  std::vector<std::string> labels;
  for (const auto& [id, record] : windows_) {
    for (const WebviewSlot& slot : record.webviews) labels.push_back(slot.label);
  }
  return labels;
}

ListenerId WindowStore::add_listener(WindowId id, WindowListener listener) {
  // The id is taken even when the window is unknown, so ids are never reused. In that case the
  // listener is dropped.
  const ListenerId listener_id = next_listener_++;
  if (WindowRecord* record = find(id)) {
    // The map is changed through its own lock, so this can run while another listener of the same
    // window is executing.
    record->listeners->with([&](auto& map) { map.emplace(listener_id, std::move(listener)); });
  }
  return listener_id;
}

}  // namespace quilmar::shell
