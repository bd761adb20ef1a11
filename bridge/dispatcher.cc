/*
 * Implements the dispatcher's call path and the text helpers it needs. dispatch checks the invoke
 * key first and drops wrong-key calls behind a rate-limited diagnostic. It then classifies the
 * origin, asks the grant check and splits a plugin: command into family and name. Finally it
 * refuses the call, reports it not found, serves a channel fetch from the queue, or hands it to
 * the configured families. json_string writes JSON string text for error messages without going
 * through the JSON library.
 */
#include "bridge/dispatcher.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "base/utf8.h"
#include "bridge/header_number.h"
#include "bridge/texts.h"

namespace quilmar::bridge {
namespace {

std::string not_found_text(std::string_view name) {
  std::string text(kCommandLead);
  text.append(name).append(kNotFoundTail);
  return text;
}

constexpr std::string_view kMismatchMiddle = " does not match this run's key; received a key of ";
constexpr std::string_view kMismatchBytes = " bytes";
constexpr std::string_view kSuppressedLead = " (";
constexpr std::string_view kSuppressedTail = " more such calls since the last line)";

void write_to_stderr(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

}  // namespace

Reply Reply::error(std::string_view message) { return {Kind::kError, json_string(message)}; }

std::string json_string(std::string_view text) {
  std::string repaired;
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    repaired = base::repair_utf8(text);
    text = repaired;
  }
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
      }
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
  return out;
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

GrantCheck grant_check_over(std::shared_ptr<const GrantTable> table) {
  // The mutex is shared by every copy of the returned function, so copies still serialise their
  // checks.
  auto mutex = std::make_shared<std::mutex>();
  return [table = std::move(table), mutex](std::string_view command, std::string_view window,
                                           std::string_view webview, const Origin& origin) {
    std::lock_guard lock(*mutex);
    return GrantDecision{table->check(command, window, webview, origin).allowed(),
                         table->has_app_permissions()};
  };
}

std::string invoke_key_mismatch_line(std::size_t received_length, std::size_t suppressed) {
  std::string line(kInvokeKeyMember);
  line.append(kMismatchMiddle).append(std::to_string(received_length)).append(kMismatchBytes);
  if (suppressed > 0) {
    line.append(kSuppressedLead).append(std::to_string(suppressed)).append(kSuppressedTail);
  }
  return line;
}

Dispatcher::Dispatcher(Config config, DiagnosticClock clock)
    : config_(std::move(config)), clock_(std::move(clock)) {
  // Filling the defaults here lets dispatch call both without checking for empty.
  if (!config_.diagnostics) config_.diagnostics = write_to_stderr;
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

void Dispatcher::dispatch(BridgeRequest request, const PageWebview& webview, const ReplyFn& reply) {
  // The key is checked before anything else, so a wrong-key call is never answered, never
  // classified and never shown to the grant check.
  if (!config_.key.matches(request.invoke_key)) {
    const auto now = clock_();
    // The very first mismatch always writes a line, because there is no earlier time. Within the
    // interval after the last line, calls are only counted.
    if (last_mismatch_line_ && now - *last_mismatch_line_ < kMismatchLineInterval) {
      ++suppressed_mismatch_lines_;
      return;
    }
    last_mismatch_line_ = now;
    config_.diagnostics(
        invoke_key_mismatch_line(request.invoke_key.size(), suppressed_mismatch_lines_));
    suppressed_mismatch_lines_ = 0;
    return;
  }

  const Origin origin = classify_origin(request.origin_url, config_.origins);
  const GrantDecision decision =
      config_.grant(request.command, webview.window_label(), webview.label(), origin);

  const std::string_view command = request.command;
  const bool is_plugin = command.starts_with(kPluginPrefix);
  std::string_view family;
  std::string_view name;
  if (is_plugin) {
    const std::string_view rest = command.substr(kPluginPrefix.size());
    // Reads plugin:family|name|... With no bar, the whole rest is the family and name stays empty;
    // text after a second bar is ignored.
    const std::size_t bar = rest.find('|');
    family = rest.substr(0, bar);
    if (bar != std::string_view::npos) {
      const std::string_view after = rest.substr(bar + 1);
      name = after.substr(0, after.find('|'));
    }
  }

  // The grant decides only for plugin commands, remote origins, or a table with app permissions,
  // and never for the channel fetch. For example, a bare command from a local page without app
  // permissions skips the grant and ends as not found.
  const bool enforced =
      (is_plugin || origin.kind == Origin::Kind::kRemote || decision.app_permissions) &&
      command != kChannelFetchCommand;
  if (enforced && !decision.access) {
    reply(Reply::error(refusal_text(command)));
    return;
  }

  if (!is_plugin) {
    // The program installs no command handler of its own.
    reply(Reply::error(not_found_text(command)));
    return;
  }
  if (family == kChannelFamily && name == "fetch") {
    fetch_channel_data(request, webview, reply);
    return;
  }
  if (config_.families && config_.families(family, name, request, reply)) return;
  reply(Reply::error(not_found_text(name)));
}

void Dispatcher::fetch_channel_data(const BridgeRequest& request, const PageWebview& webview,
                                    const ReplyFn& reply) {
  const auto header = request.headers.get(kChannelIdHeader);
  // A missing header and a value that is not an unsigned 32-bit decimal both give the same error.
  const auto id = header ? parse_header_number(*header) : std::nullopt;
  if (!id) {
    reply(Reply::error(kMissingChannelId));
    return;
  }
  // The item is looked up under this web view's label, so a page reaches only its own items.
  auto item = channel_.take(webview.label(), *id);
  if (!item) {
    reply(Reply::error(kChannelDataNotFound));
    return;
  }
  reply(std::move(*item));
}

}  // namespace quilmar::bridge
