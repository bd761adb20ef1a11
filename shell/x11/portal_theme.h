// The desktop's light or dark preference, from the XDG desktop portal's
// settings (org.freedesktop.appearance color-scheme) over the session bus,
// with libdbus. Where no session bus or no portal answers, the preference
// is light and stays so.
//
// The value is asked for once, without waiting, when the connection is
// made; the first theme() waits for that answer (at most kReadTimeoutMs).
// Changes arrive as the portal's SettingChanged signal on the bus
// descriptor, which the shell polls with its other sources.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "src/manifest.h"

struct DBusConnection;
struct DBusPendingCall;

namespace quilmar::shell::x11 {

inline constexpr int kReadTimeoutMs = 500;

class PortalTheme {
 public:
  // None when there is no session bus to talk to.
  static std::unique_ptr<PortalTheme> connect();
  ~PortalTheme();
  PortalTheme(const PortalTheme&) = delete;
  PortalTheme& operator=(const PortalTheme&) = delete;

  // The bus connection's descriptor, readable when the bus sent something.
  [[nodiscard]] int fd() const;
  [[nodiscard]] Theme theme();
  // Handles what the bus sent; a changed preference reaches on_change.
  void dispatch();
  std::function<void(Theme)> on_change;
  // The bus's filter reports a preference it saw: kept, and on_change is
  // called when it differs from the last one.
  void changed(Theme theme);

 private:
  explicit PortalTheme(DBusConnection* connection);
  void take_answer();

  DBusConnection* connection_;
  DBusPendingCall* pending_ = nullptr;
  bool fallback_tried_ = false;
  Theme theme_ = Theme::kLight;
};

}  // namespace quilmar::shell::x11
