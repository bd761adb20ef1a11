// The process environment's variables, read as UTF-16 and given as UTF-8
// (the narrow C runtime would pass them through the ANSI code page).
//
// Threads: any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quilmar::base::win32 {

// The variable's value; nothing when it is not set or empty.
[[nodiscard]] std::optional<std::string> environment_variable(std::string_view name);

}  // namespace quilmar::base::win32
