/*
 * Maps each Message to its fixed name and registers that name on first use. The returned id is
 * cached in one atomic slot per message. The enum's value indexes both arrays, so kNames must
 * follow the enum's order.
 */
#include "shell/win32/messages.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <string>

namespace quilmar::shell::win32 {

namespace {
constexpr std::array<std::string_view, 10> kNames = {
    "Shell::WakeupMsg",        "Shell::ExecMsg",
    "Shell::DestroyMsg",       "Shell::WaitUntil",
    "Shell::CancelWaitUntil",  "Shell::SendWaitThreadId",
    "Shell::ProcessNewEvents", "Shell::SetRetainMaximized",
    "Shell::ChangeTheme",      "TaskbarCreated",
};
std::array<std::atomic<UINT>, kNames.size()> g_ids{};
}  // namespace

std::string_view message_name(Message message) { return kNames[static_cast<std::size_t>(message)]; }

UINT message_id(Message message) {
  auto& id = g_ids[static_cast<std::size_t>(message)];
  UINT value = id.load(std::memory_order_relaxed);
  // Zero marks an unregistered slot; a failed registration also returns zero, so it is tried again
  // on the next call.
  if (value == 0) {
    // Registering twice gives the same id, so a race costs nothing.
    value = RegisterWindowMessageA(std::string(message_name(message)).c_str());
    id.store(value, std::memory_order_relaxed);
  }
  return value;
}

}  // namespace quilmar::shell::win32
