// The desktop's light or dark preference, from the XDG desktop portal's
// settings (org.freedesktop.appearance color-scheme) over the session bus,
// with libdbus driven by the shell's loop.
//
// Nothing here ever waits: the connection, its handshake, the registration
// and the question are all carried out on the loop as the bus answers, so a
// bus that accepts and then stays silent costs nothing but a descriptor
// until its deadline (kBusDeadline), when the connection is dropped. Until
// the portal answers the preference is light; its answer, and every later
// change, reach on_change.
//
// Only the portal speaks for the preference: a SettingChanged signal counts
// when its sender is the unique name that owns org.freedesktop.portal.Desktop
// (asked once, then followed through the bus's NameOwnerChanged). Changes
// are applied at most once a loop turn: a flood of signals is one change.
//
// Threads: main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/posix/poll_loop.h"
#include "src/manifest.h"

struct DBusConnection;
struct DBusMessage;
struct DBusWatch;

namespace quilmar::shell::x11 {

// A bus that has not completed the handshake this long after the loop
// first ran is given up.
inline constexpr std::chrono::milliseconds kBusDeadline{5000};

class PortalTheme {
 public:
  // None when there is no session bus to talk to (or it is not on this
  // machine's sockets). `on_change` gets every new preference.
  static std::unique_ptr<PortalTheme> connect(PollLoop& loop, std::function<void(Theme)> on_change);
  ~PortalTheme();
  PortalTheme(const PortalTheme&) = delete;
  PortalTheme& operator=(const PortalTheme&) = delete;

  [[nodiscard]] Theme theme() const { return theme_; }
  // Whether the bus has answered the handshake (for tests and diagnostics).
  [[nodiscard]] bool registered() const { return registered_; }

  // libdbus's callbacks land here.
  bool add_watch(DBusWatch* watch);
  void remove_watch(DBusWatch* watch);
  void toggle_watch(DBusWatch* watch);
  // False for what libdbus should handle itself (calls made to us).
  bool message(DBusMessage* message);

 private:
  PortalTheme(PollLoop& loop, DBusConnection* connection, std::function<void(Theme)> on_change);
  void start();
  void update_watch(int fd);
  void ready(int fd, base::Interest ready);
  [[nodiscard]] bool still_watched(int fd, DBusWatch* watch) const;
  void dispatch();
  void answered(DBusMessage* reply, int kind);
  void seen(Theme theme);
  void apply_soon(std::chrono::milliseconds delay);
  [[nodiscard]] bool more_waiting() const;
  void close_soon();
  void close();

  PollLoop& loop_;
  DBusConnection* connection_;
  std::function<void(Theme)> on_change_;
  // libdbus keeps a read and a write watch on the one socket.
  std::multimap<int, DBusWatch*> watches_;
  // The questions asked, by serial: what each reply answers.
  std::map<std::uint32_t, int> asked_;
  bool registered_ = false;
  std::optional<std::string> portal_owner_;
  Theme theme_ = Theme::kLight;
  std::optional<Theme> pending_;
  // When the oldest change not yet applied came.
  std::chrono::steady_clock::time_point pending_since_;
  bool apply_posted_ = false;
  bool applying_ = false;
  std::shared_ptr<PortalTheme*> self_;
};

}  // namespace quilmar::shell::x11
