// Shared pieces of the manifest's JSON form (what quilmar-manifest prints):
// insertion-ordered objects, and null for an unset optional.
//
// Threads: pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace quilmar {

template <typename T, typename F>
nlohmann::ordered_json optional_json(const std::optional<T>& value, F&& convert) {
  return value ? nlohmann::ordered_json(convert(*value)) : nlohmann::ordered_json(nullptr);
}

template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return optional_json(value, [](const T& v) { return v; });
}

}  // namespace quilmar
