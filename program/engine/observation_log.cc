/*
 * Turns native-side observations into single JSON lines on standard output. describe_event maps a
 * run event to a JSON object. print_observation stamps it with the milliseconds since start_time,
 * serialises it, replaces the invoke key once redact_in_observations has stored one, and writes it
 * under a mutex.
 */
#include "program/engine/observation_log.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

namespace quilmar::shell {

namespace {

using Json = nlohmann::ordered_json;

std::mutex print_mutex;
const auto start_time = std::chrono::steady_clock::now();
// Empty until redact_in_observations runs. It is read without the lock, so it has to be set before
// any thread prints.
std::optional<bridge::InvokeKey> invoke_key;

}  // namespace

void redact_in_observations(const bridge::InvokeKey& key) { invoke_key = key; }

void print_observation(Json line) {
  line["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start_time)
                   .count();
  // An indent of -1 keeps the whole line on one line. The replace handler substitutes invalid
  // UTF-8 instead of throwing.
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Redaction runs on the finished text, so the key is replaced in whatever field carries it.
  if (invoke_key) text = invoke_key->redact(text);
  // Only the write is locked: formatting and redaction run in parallel, but whole lines come out
  // one at a time.
  std::lock_guard lock(print_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Json describe_event(const RunEvent& event) {
  using namespace run_event;
  if (std::holds_alternative<Ready>(event)) return {{"type", "ready"}};
  if (std::holds_alternative<Exit>(event)) return {{"type", "exit"}};
  if (std::holds_alternative<ExitRequested>(event)) return {{"type", "exit-requested"}};
  if (const auto* e = std::get_if<run_event::Window>(&event)) {
    // The payload is carried across by dumping it to text and parsing that into the ordered JSON
    // type.
    const PageEvent page = page_event(e->event);
    return {{"type", "window-event"},
            {"label", e->label},
            {"event", page.name},
            {"payload", Json::parse(page.payload.dump())}};
  }
  if (const auto* e = std::get_if<run_event::Webview>(&event)) {
    Json line = {{"type", "webview-event"}, {"label", e->label}};
    auto page = page_event(e->event);
    // A web view event that cannot be read as a page event still gets a line, with an "error"
    // field instead of "event" and "payload".
    if (page.ok()) {
      line["event"] = page->name;
      line["payload"] = Json::parse(page->payload.dump());
    } else {
      line["error"] = page.error().message();
    }
    return line;
  }
  return {{"type", "other"}};
}

}  // namespace quilmar::shell
