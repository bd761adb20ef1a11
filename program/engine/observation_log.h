// What the developer tools and test programs print: one JSON line per
// native-side observation (engine observations, application events), with
// the milliseconds since start, and never the run's invoke key.
//
// Threads: any thread; lines never interleave.
#pragma once

#include <nlohmann/json.hpp>

#include "bridge/invoke_key.h"
#include "shell/run_loop.h"

namespace quilmar::shell {

// Pages send the key with every call: from now on it is replaced wherever
// it would be printed. Call once, before anything is printed.
void redact_in_observations(const bridge::InvokeKey& key);

// Writes `line` with its "ms" to standard output and flushes.
void print_observation(nlohmann::ordered_json line);

// An application event as an observation: {"type": "ready"}, a window event
// with its page event's name and payload, a web view's drag, …
[[nodiscard]] nlohmann::ordered_json describe_event(const RunEvent& event);

}  // namespace quilmar::shell
