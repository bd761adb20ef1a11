#include "shell/x11/portal_theme.h"

#include <dbus/dbus.h>
#include <poll.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/x11/session_bus.h"
#include "shell/x11/x11_rules.h"

namespace quilmar::shell::x11 {

using base::Interest;

namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

// What a reply answers.
enum Kind { kHello, kOwner, kReadOne, kRead };

// ReadOne answers a variant holding the value; the older Read a variant
// holding a variant holding it.
std::optional<std::uint32_t> read_value(DBusMessageIter* iter) {
  for (int depth = 0; depth < 3; ++depth) {
    const int type = dbus_message_iter_get_arg_type(iter);
    if (type == DBUS_TYPE_UINT32) {
      dbus_uint32_t value = 0;
      dbus_message_iter_get_basic(iter, &value);
      return value;
    }
    if (type != DBUS_TYPE_VARIANT) return std::nullopt;
    DBusMessageIter inner;
    dbus_message_iter_recurse(iter, &inner);
    *iter = inner;
  }
  return std::nullopt;
}

// The leading string arguments of a message, as many as there are (up to
// `count`); `rest`, when given, is left on the argument after them.
std::vector<std::string_view> strings(DBusMessage* message, std::size_t count,
                                      DBusMessageIter* rest = nullptr) {
  std::vector<std::string_view> out;
  DBusMessageIter iter;
  if (!dbus_message_iter_init(message, &iter)) return out;
  while (out.size() < count && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
    const char* text = nullptr;
    dbus_message_iter_get_basic(&iter, &text);
    out.emplace_back(text);
    if (!dbus_message_iter_next(&iter)) break;
  }
  if (rest) *rest = iter;
  return out;
}

dbus_uint32_t send(DBusConnection* connection, DBusMessage* message) {
  dbus_uint32_t serial = 0;
  if (message) {
    if (!dbus_connection_send(connection, message, &serial)) serial = 0;
    dbus_message_unref(message);
  }
  return serial;
}

DBusMessage* call(const char* destination, const char* path, const char* interface,
                  const char* method) {
  return dbus_message_new_method_call(destination, path, interface, method);
}

DBusMessage* setting_call(const char* method) {
  DBusMessage* message = call(kPortalName, kPortalPath, kSettings, method);
  if (!message) return nullptr;
  const char* name_space = kAppearance;
  const char* key = kColorScheme;
  dbus_message_append_args(message, DBUS_TYPE_STRING, &name_space, DBUS_TYPE_STRING, &key,
                           DBUS_TYPE_INVALID);
  return message;
}

DBusMessage* string_call(const char* method, const char* argument) {
  DBusMessage* message = call(kBusName, kBusPath, kBusName, method);
  if (message) dbus_message_append_args(message, DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID);
  return message;
}

PortalTheme* owner(void* data) { return static_cast<PortalTheme*>(data); }

// libdbus reads at most 2 KiB at a time; 1024 reads take 2 MiB in a turn.
constexpr int kReadsPerTurn = 1024;
// While more of a burst waits to be read, a change waits for it this long
// at the most.
constexpr auto kBurstWait = std::chrono::milliseconds(100);
constexpr auto kBurstRecheck = std::chrono::milliseconds(5);

bool readable_now(int fd) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN);
}

}  // namespace

std::unique_ptr<PortalTheme> PortalTheme::connect(PollLoop& loop,
                                                  std::function<void(Theme)> on_change) {
  const auto address = session_bus_address();
  if (!address) return nullptr;
  DBusError error;
  dbus_error_init(&error);
  // Opens the socket only; the handshake happens as the loop reads and
  // writes.
  DBusConnection* connection = dbus_connection_open_private(address->c_str(), &error);
  if (!connection) {
    dbus_error_free(&error);
    return nullptr;
  }
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  std::unique_ptr<PortalTheme> portal(new PortalTheme(loop, connection, std::move(on_change)));
  portal->start();
  return portal;
}

PortalTheme::PortalTheme(PollLoop& loop, DBusConnection* connection,
                         std::function<void(Theme)> on_change)
    : loop_(loop),
      connection_(connection),
      on_change_(std::move(on_change)),
      self_(std::make_shared<PortalTheme*>(this)) {}

PortalTheme::~PortalTheme() {
  *self_ = nullptr;
  close();
}

void PortalTheme::start() {
  dbus_connection_set_watch_functions(
      connection_,
      [](DBusWatch* w, void* data) -> dbus_bool_t { return owner(data)->add_watch(w); },
      [](DBusWatch* w, void* data) { owner(data)->remove_watch(w); },
      [](DBusWatch* w, void* data) { owner(data)->toggle_watch(w); }, this, nullptr);
  dbus_connection_add_filter(
      connection_,
      [](DBusConnection*, DBusMessage* message, void* data) {
        // Calls to us are left to libdbus, which answers them with an error.
        return owner(data)->message(message) ? DBUS_HANDLER_RESULT_HANDLED
                                             : DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
      },
      this, nullptr);

  // Queued in order, sent as the handshake allows: the bus takes Hello
  // first. Replies come back as messages and are matched by serial.
  asked_[send(connection_, call(kBusName, kBusPath, kBusName, "Hello"))] = kHello;
  // Signals only from the portal's name (the bus checks the sender), and
  // the name's changes of owner.
  send(connection_, string_call("AddMatch",
                                "type='signal',sender='org.freedesktop.portal.Desktop',"
                                "interface='org.freedesktop.portal.Settings',"
                                "member='SettingChanged',path='/org/freedesktop/portal/desktop',"
                                "arg0='org.freedesktop.appearance'"));
  send(connection_, string_call("AddMatch",
                                "type='signal',sender='org.freedesktop.DBus',"
                                "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                "arg0='org.freedesktop.portal.Desktop'"));
  asked_[send(connection_, string_call("GetNameOwner", kPortalName))] = kOwner;
  asked_[send(connection_, setting_call("ReadOne"))] = kReadOne;
  asked_.erase(0);  // a message that could not be made

  // The deadline counts from the loop's first turn: before it (the window
  // and the browser being made) nothing could have served the bus.
  std::weak_ptr<PortalTheme*> weak = self_;
  loop_.schedule(std::chrono::milliseconds(0), [weak] {
    auto self = weak.lock();
    if (!self || !*self) return;
    (*self)->loop_.schedule(kBusDeadline, [weak] {
      auto self = weak.lock();
      // A bus that never finished the handshake is not waited for any
      // longer.
      if (self && *self && !(*self)->registered_) (*self)->close();
    });
  });
}

bool PortalTheme::add_watch(DBusWatch* watch) {
  const int fd = dbus_watch_get_unix_fd(watch);
  watches_.emplace(fd, watch);
  update_watch(fd);
  return true;
}

void PortalTheme::remove_watch(DBusWatch* watch) {
  const int fd = dbus_watch_get_unix_fd(watch);
  for (auto [it, end] = watches_.equal_range(fd); it != end; ++it) {
    if (it->second == watch) {
      watches_.erase(it);
      break;
    }
  }
  update_watch(fd);
}

void PortalTheme::toggle_watch(DBusWatch* watch) { update_watch(dbus_watch_get_unix_fd(watch)); }

void PortalTheme::update_watch(int fd) {
  Interest interest = Interest::kNone;
  bool any = false;
  for (auto [it, end] = watches_.equal_range(fd); it != end; ++it) {
    any = true;
    if (!dbus_watch_get_enabled(it->second)) continue;
    const unsigned flags = dbus_watch_get_flags(it->second);
    if (flags & DBUS_WATCH_READABLE) interest = interest | Interest::kReadable;
    if (flags & DBUS_WATCH_WRITABLE) interest = interest | Interest::kWritable;
  }
  if (!any) {
    loop_.unwatch(fd);
    return;
  }
  std::weak_ptr<PortalTheme*> weak = self_;
  (void)loop_.watch(fd, interest, [weak, fd](Interest ready) {
    if (auto self = weak.lock(); self && *self) (*self)->ready(fd, ready);
  });
}

void PortalTheme::ready(int fd, Interest ready) {
  std::vector<DBusWatch*> watches;
  for (auto [it, end] = watches_.equal_range(fd); it != end; ++it) watches.push_back(it->second);
  for (DBusWatch* watch : watches) {
    if (!connection_ || !dbus_watch_get_enabled(watch)) continue;
    const unsigned wanted = dbus_watch_get_flags(watch);
    unsigned flags = 0;
    if (has(ready, Interest::kReadable) && (wanted & DBUS_WATCH_READABLE))
      flags |= DBUS_WATCH_READABLE;
    if (has(ready, Interest::kWritable) && (wanted & DBUS_WATCH_WRITABLE))
      flags |= DBUS_WATCH_WRITABLE;
    // Handling may remove watches: only those still known are handled.
    if (flags == 0 || !still_watched(fd, watch)) continue;
    dbus_watch_handle(watch, flags);
    // libdbus reads a little at a time: what has arrived is read in this
    // turn (up to a bound), so that a burst of signals is one change.
    for (int more = 0; more < kReadsPerTurn && connection_ && (flags & DBUS_WATCH_READABLE) &&
                       readable_now(fd) && still_watched(fd, watch);
         ++more) {
      dbus_watch_handle(watch, DBUS_WATCH_READABLE);
    }
  }
  dispatch();
  // A change held back while this burst was still arriving.
  if (pending_) apply_soon(std::chrono::milliseconds(0));
}

bool PortalTheme::still_watched(int fd, DBusWatch* watch) const {
  for (auto [it, end] = watches_.equal_range(fd); it != end; ++it) {
    if (it->second == watch) return dbus_watch_get_enabled(watch);
  }
  return false;
}

void PortalTheme::dispatch() {
  if (!connection_) return;
  DBusConnection* connection = dbus_connection_ref(connection_);
  while (connection_ == connection &&
         dbus_connection_get_dispatch_status(connection) == DBUS_DISPATCH_DATA_REMAINS) {
    dbus_connection_dispatch(connection);
  }
  dbus_connection_unref(connection);
}

bool PortalTheme::message(DBusMessage* message) {
  const int type = dbus_message_get_type(message);
  if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) {
    auto it = asked_.find(dbus_message_get_reply_serial(message));
    if (it == asked_.end()) return true;
    const int kind = it->second;
    asked_.erase(it);
    answered(message, kind);
    return true;
  }
  if (type != DBUS_MESSAGE_TYPE_SIGNAL) return false;
  if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected")) {
    close_soon();
    return true;
  }
  const char* sender = dbus_message_get_sender(message);
  if (!sender) return true;
  if (dbus_message_is_signal(message, kBusName, "NameOwnerChanged")) {
    if (std::strcmp(sender, kBusName) != 0) return true;
    const auto names = strings(message, 3);
    if (names.size() == 3 && names[0] == kPortalName) {
      portal_owner_.reset();
      if (!names[2].empty()) portal_owner_ = std::string(names[2]);
    }
    return true;
  }
  if (!dbus_message_is_signal(message, kSettings, "SettingChanged")) return true;
  // Anyone on the bus may send a signal to us directly: only the portal's
  // own count.
  if (!portal_owner_ || *portal_owner_ != sender) return true;
  DBusMessageIter value;
  const auto names = strings(message, 2, &value);
  if (names.size() != 2 || names[0] != kAppearance || names[1] != kColorScheme) return true;
  if (auto scheme = read_value(&value)) seen(theme_from_color_scheme(*scheme));
  return true;
}

void PortalTheme::answered(DBusMessage* reply, int kind) {
  const bool error = dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR;
  switch (kind) {
    case kHello: {
      const auto name = strings(reply, 1);
      if (error || name.empty()) return close_soon();
      dbus_bus_set_unique_name(connection_, std::string(name[0]).c_str());
      registered_ = true;
      return;
    }
    case kOwner: {
      const auto name = strings(reply, 1);
      // A change of owner seen meanwhile is newer than this answer.
      if (!error && !name.empty() && !portal_owner_) portal_owner_ = std::string(name[0]);
      return;
    }
    case kReadOne:
    case kRead: {
      if (error) {
        // A portal older than ReadOne has only Read.
        if (kind == kReadOne &&
            std::strcmp(dbus_message_get_error_name(reply), DBUS_ERROR_UNKNOWN_METHOD) == 0) {
          const dbus_uint32_t serial = send(connection_, setting_call("Read"));
          if (serial != 0) asked_[serial] = kRead;
        }
        return;
      }
      DBusMessageIter iter;
      if (!dbus_message_iter_init(reply, &iter)) return;
      if (auto value = read_value(&iter)) seen(theme_from_color_scheme(*value));
      return;
    }
    default:
      return;
  }
}

void PortalTheme::seen(Theme theme) {
  if (!pending_) pending_since_ = std::chrono::steady_clock::now();
  pending_ = theme;
  apply_soon(std::chrono::milliseconds(0));
}

void PortalTheme::apply_soon(std::chrono::milliseconds delay) {
  // Applied once per loop turn at the most, whatever number of signals came
  // in it; and while the bus has more of a burst waiting, once that has been
  // read (for kBurstWait at the most), so that a flood is one change.
  if (apply_posted_) return;
  apply_posted_ = true;
  std::weak_ptr<PortalTheme*> weak = self_;
  // A timer that is due at once runs on the loop's next turn.
  loop_.schedule(delay, [weak] {
    auto self = weak.lock();
    if (!self || !*self) return;
    PortalTheme& portal = **self;
    portal.apply_posted_ = false;
    // Applying a change waits for the page, and the loop reads the bus
    // meanwhile: what comes then is applied after it, not inside it.
    if (!portal.pending_ || portal.applying_) return;
    if (portal.connection_ && portal.more_waiting() &&
        std::chrono::steady_clock::now() - portal.pending_since_ < kBurstWait) {
      // Asked again by the turn that reads it, or else a little later.
      portal.apply_soon(kBurstRecheck);
      return;
    }
    const Theme theme = *std::exchange(portal.pending_, std::nullopt);
    if (theme == portal.theme_) return;
    portal.theme_ = theme;
    if (!portal.on_change_) return;
    portal.applying_ = true;
    portal.on_change_(theme);
    // The handler may have ended the portal.
    if (!*self) return;
    portal.applying_ = false;
    if (portal.pending_) portal.apply_soon(std::chrono::milliseconds(0));
  });
}

bool PortalTheme::more_waiting() const {
  for (const auto& [fd, watch] : watches_) {
    if (dbus_watch_get_enabled(watch) && (dbus_watch_get_flags(watch) & DBUS_WATCH_READABLE) &&
        readable_now(fd)) {
      return true;
    }
  }
  return false;
}

void PortalTheme::close_soon() {
  // Never from inside libdbus's own dispatch.
  std::weak_ptr<PortalTheme*> weak = self_;
  loop_.schedule(std::chrono::milliseconds(0), [weak] {
    if (auto self = weak.lock(); self && *self) (*self)->close();
  });
}

void PortalTheme::close() {
  if (!connection_) return;
  DBusConnection* connection = std::exchange(connection_, nullptr);
  asked_.clear();
  dbus_connection_set_watch_functions(connection, nullptr, nullptr, nullptr, nullptr, nullptr);
  for (const auto& [fd, watch] : watches_) loop_.unwatch(fd);
  watches_.clear();
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
}

}  // namespace quilmar::shell::x11
