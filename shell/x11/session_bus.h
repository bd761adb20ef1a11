// The desktop session's message bus, as the client and the browser it
// starts would reach it: its address, and whether it answers at all.
//
// A bus that accepts connections and then says nothing hangs whoever
// waits for it: Chromium waits for it at its start (a minute and more),
// so a browser given such a bus never shows the page. The platform asks
// once, briefly, before the browser starts, and hides a silent bus from
// both (kNoBusAddress): the client then has no desktop theme, the browser
// none of the bus's services, and both start.
//
// Threads: any thread; probe_session_bus() blocks for at most its timeout.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quilmar::shell::x11 {

// An address no bus answers at, at once (the path cannot exist).
inline constexpr std::string_view kNoBusAddress = "unix:path=/dev/null/no-session-bus";

// DBUS_SESSION_BUS_ADDRESS, or $XDG_RUNTIME_DIR/bus when that is a socket;
// none when there is no bus, or it is not on this machine's sockets (a
// network address could keep a connect waiting).
[[nodiscard]] std::optional<std::string> session_bus_address();

// The first local socket of a bus address ("unix:path=…" or
// "unix:abstract=…", possibly among others after ';'); `abstract` names a
// socket without a file.
struct BusSocket {
  std::string name;
  bool abstract = false;
  friend bool operator==(const BusSocket&, const BusSocket&) = default;
};
[[nodiscard]] std::optional<BusSocket> bus_socket(std::string_view address);

enum class BusHealth {
  kAnswers,  // it took part in the handshake
  kSilent,   // it took the connection and said nothing in time
  kAbsent,   // nothing listens there: whoever tries fails at once
};
// Opens the handshake (the D-Bus protocol's authentication line) and waits
// at most `timeout` for any answer.
[[nodiscard]] BusHealth probe_session_bus(std::string_view address,
                                          std::chrono::milliseconds timeout);

}  // namespace quilmar::shell::x11
