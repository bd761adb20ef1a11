// The native end of the page bridge: checks a call's invoke key, classifies
// the page's origin, runs the grant check, and routes the call to a command
// family or refuses it. The transports (scheme_transport.h,
// message_transport.h) decode calls and turn replies into their own form.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/channel.h"
#include "bridge/invoke_key.h"
#include "bridge/origin.h"
#include "bridge/request.h"
#include "bridge/webview.h"
#include "src/grant_table.h"

namespace quilmar::bridge {

// The grant check's answer and the app permissions flag, read together.
struct GrantDecision {
  bool access = false;
  bool app_permissions = false;
};

// Runs the grant check under the grant table's lock (the application owns
// both and ends the process on a poisoned lock).
// Threads: the caller's; the owner synchronises.
using GrantCheck =
    std::function<GrantDecision(std::string_view command, std::string_view window_label,
                                std::string_view webview_label, const Origin& origin)>;

// A grant check over a table that no one changes after creation, as this
// program's table; the mutex still serialises checks as the owner would.
[[nodiscard]] GrantCheck grant_check_over(std::shared_ptr<const GrantTable> table);

// The command families' handlers. Says whether the family handled the
// command; a handler that did calls `reply` exactly once.
// Threads: main thread.
using FamilyHandler = std::function<bool(std::string_view family, std::string_view command,
                                         BridgeRequest& request, const ReplyFn& reply)>;

// Where a diagnostic line goes; standard error unless a test says otherwise.
using DiagnosticSink = std::function<void(std::string_view line)>;

// What the wrong-key diagnostic reads the time from; empty: the steady clock.
using DiagnosticClock = std::function<std::chrono::steady_clock::time_point()>;

// "__SHELL_INVOKE_KEY__ ..." line for a call whose key is wrong. It never
// holds the run's key; the received key's length is all it tells, with the
// number of such lines left out since the last one written.
[[nodiscard]] std::string invoke_key_mismatch_line(std::size_t received_length,
                                                   std::size_t suppressed = 0);

inline constexpr std::chrono::seconds kMismatchLineInterval{1};

// Threads: dispatch() on the main thread; the channel queue may be used from
// any thread.
class Dispatcher {
 public:
  struct Config {
    InvokeKey key;
    GrantCheck grant;
    OriginRules origins;
    FamilyHandler families;      // may be empty: no family handles anything
    DiagnosticSink diagnostics;  // empty: standard error
  };

  explicit Dispatcher(Config config, DiagnosticClock clock = {});

  // Decides one call and calls `reply` once, except when the invoke key is
  // wrong: then the call is dropped, and a diagnostic line written unless
  // one was written less than kMismatchLineInterval ago (a page calling in
  // a loop must not flood the log); the next line counts those left out.
  void dispatch(BridgeRequest request, const PageWebview& webview, const ReplyFn& reply);

  ChannelQueue& channel() { return channel_; }
  [[nodiscard]] const InvokeKey& key() const { return config_.key; }

 private:
  void fetch_channel_data(const BridgeRequest& request, const PageWebview& webview,
                          const ReplyFn& reply);

  Config config_;
  DiagnosticClock clock_;
  std::optional<std::chrono::steady_clock::time_point> last_mismatch_line_;
  std::size_t suppressed_mismatch_lines_ = 0;
  ChannelQueue channel_;
};

}  // namespace quilmar::bridge
