#include "shell/x11/portal_theme.h"

#include <dbus/dbus.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "shell/x11/x11_rules.h"

namespace quilmar::shell::x11 {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

// The session bus address, without starting a bus: libdbus would otherwise
// launch one through X11 when none runs.
std::optional<std::string> session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return address;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return "unix:path=" + socket;
  }
  return std::nullopt;
}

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

DBusPendingCall* ask(DBusConnection* connection, const char* method) {
  DBusMessage* call = dbus_message_new_method_call(kPortalName, kPortalPath, kSettings, method);
  if (!call) return nullptr;
  const char* name_space = kAppearance;
  const char* key = kColorScheme;
  dbus_message_append_args(call, DBUS_TYPE_STRING, &name_space, DBUS_TYPE_STRING, &key,
                           DBUS_TYPE_INVALID);
  DBusPendingCall* pending = nullptr;
  if (!dbus_connection_send_with_reply(connection, call, &pending, kReadTimeoutMs))
    pending = nullptr;
  dbus_message_unref(call);
  dbus_connection_flush(connection);
  return pending;
}

DBusHandlerResult on_message(DBusConnection*, DBusMessage* message, void* data) {
  auto* self = static_cast<PortalTheme*>(data);
  if (!dbus_message_is_signal(message, kSettings, "SettingChanged")) {
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }
  DBusMessageIter iter;
  const char* name_space = nullptr;
  const char* key = nullptr;
  if (!dbus_message_iter_init(message, &iter) ||
      dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRING) {
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  dbus_message_iter_get_basic(&iter, &name_space);
  if (!dbus_message_iter_next(&iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRING) {
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  dbus_message_iter_get_basic(&iter, &key);
  if (std::strcmp(name_space, kAppearance) != 0 || std::strcmp(key, kColorScheme) != 0 ||
      !dbus_message_iter_next(&iter)) {
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  if (auto value = read_value(&iter)) self->changed(theme_from_color_scheme(*value));
  return DBUS_HANDLER_RESULT_HANDLED;
}

}  // namespace

std::unique_ptr<PortalTheme> PortalTheme::connect() {
  const auto address = session_bus_address();
  if (!address) return nullptr;
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_connection_open_private(address->c_str(), &error);
  if (!connection) {
    dbus_error_free(&error);
    return nullptr;
  }
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  if (!dbus_bus_register(connection, &error)) {
    dbus_error_free(&error);
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return nullptr;
  }
  std::unique_ptr<PortalTheme> portal(new PortalTheme(connection));
  // Without an error argument the match is sent, not waited for.
  dbus_bus_add_match(connection,
                     "type='signal',interface='org.freedesktop.portal.Settings',"
                     "member='SettingChanged',path='/org/freedesktop/portal/desktop',"
                     "arg0='org.freedesktop.appearance'",
                     nullptr);
  dbus_connection_add_filter(connection, on_message, portal.get(), nullptr);
  portal->pending_ = ask(connection, "ReadOne");
  return portal;
}

PortalTheme::PortalTheme(DBusConnection* connection) : connection_(connection) {}

PortalTheme::~PortalTheme() {
  if (pending_) {
    dbus_pending_call_cancel(pending_);
    dbus_pending_call_unref(pending_);
  }
  dbus_connection_remove_filter(connection_, on_message, this);
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

int PortalTheme::fd() const {
  int fd = -1;
  if (!dbus_connection_get_unix_fd(connection_, &fd)) return -1;
  return fd;
}

void PortalTheme::take_answer() {
  while (pending_) {
    dbus_pending_call_block(pending_);
    DBusMessage* reply = dbus_pending_call_steal_reply(pending_);
    dbus_pending_call_unref(pending_);
    pending_ = nullptr;
    if (!reply) return;
    if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
      // A portal older than ReadOne has only Read.
      const bool unknown_method =
          std::strcmp(dbus_message_get_error_name(reply), DBUS_ERROR_UNKNOWN_METHOD) == 0;
      dbus_message_unref(reply);
      if (unknown_method && !fallback_tried_) {
        fallback_tried_ = true;
        pending_ = ask(connection_, "Read");
      }
      continue;
    }
    DBusMessageIter iter;
    if (dbus_message_iter_init(reply, &iter)) {
      if (auto value = read_value(&iter)) theme_ = theme_from_color_scheme(*value);
    }
    dbus_message_unref(reply);
  }
}

Theme PortalTheme::theme() {
  take_answer();
  return theme_;
}

void PortalTheme::dispatch() {
  if (pending_ && dbus_pending_call_get_completed(pending_)) take_answer();
  dbus_connection_read_write(connection_, 0);
  while (dbus_connection_dispatch(connection_) == DBUS_DISPATCH_DATA_REMAINS) {
  }
}

void PortalTheme::changed(Theme theme) {
  // An answer still on its way is older than this signal.
  if (pending_) {
    dbus_pending_call_cancel(pending_);
    dbus_pending_call_unref(pending_);
    pending_ = nullptr;
  }
  if (theme == theme_) return;
  theme_ = theme;
  if (on_change) on_change(theme);
}

}  // namespace quilmar::shell::x11
