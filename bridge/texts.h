// Every fixed text the page can see from the bridge, and the names the page
// scripts and the native side share. Code and tests use these constants; the
// texts themselves are part of the page contract and must not change.
//
// Threads: constants; any thread.
#pragma once

#include <string_view>

namespace quilmar::bridge {

// Headers and members of a bridge call.
inline constexpr std::string_view kCallbackHeader = "Shell-Callback";
inline constexpr std::string_view kErrorHeader = "Shell-Error";
inline constexpr std::string_view kInvokeKeyHeader = "Shell-Invoke-Key";
inline constexpr std::string_view kResponseHeader = "Shell-Response";
inline constexpr std::string_view kChannelIdHeader = "Shell-Channel-Id";
inline constexpr std::string_view kInvokeKeyMember = "__SHELL_INVOKE_KEY__";
inline constexpr std::string_view kResponseOk = "ok";
inline constexpr std::string_view kResponseError = "error";

// Commands.
inline constexpr std::string_view kPluginPrefix = "plugin:";
inline constexpr std::string_view kChannelFamily = "__SHELL_CHANNEL__";
inline constexpr std::string_view kChannelFetchCommand = "plugin:__SHELL_CHANNEL__|fetch";

// Scheme transport answers.
inline constexpr std::string_view kOnlyPostAndOptions = "only POST and OPTIONS are allowed";
inline constexpr std::string_view kNoWebview = "failed to acquire webview reference";
inline constexpr std::string_view kUnknownContentType = "unknown content type";
inline constexpr std::string_view kMissingInvokeKey = "missing Shell-Invoke-Key header";
inline constexpr std::string_view kInvokeKeyNotText =
    "Shell invoke key header value must be a string";
inline constexpr std::string_view kMissingOrigin = "missing Origin header";
inline constexpr std::string_view kOriginNotText = "Origin header value must be a string";
inline constexpr std::string_view kOriginNotUrl = "Origin header is not a valid URL";
inline constexpr std::string_view kMissingCallback = "missing Shell-Callback header";
inline constexpr std::string_view kCallbackNotText = "Shell callback header value must be a string";
inline constexpr std::string_view kCallbackNotNumber =
    "Shell callback header value must be a numeric string";
inline constexpr std::string_view kMissingError = "missing Shell-Error header";
inline constexpr std::string_view kErrorNotText = "Shell error header value must be a string";
inline constexpr std::string_view kErrorNotNumber =
    "Shell error header value must be a numeric string";
// "content type " + media type + " is not implemented"
inline constexpr std::string_view kContentTypeLead = "content type ";
inline constexpr std::string_view kContentTypeTail = " is not implemented";

// Message transport.
inline constexpr std::string_view kJsonErrorLead = "JSON error: ";

// Dispatch and the channel family. "Command " + name + " not found"; the
// refusal text comes from the grant table.
inline constexpr std::string_view kCommandLead = "Command ";
inline constexpr std::string_view kNotFoundTail = " not found";
inline constexpr std::string_view kMissingChannelId = "missing channel id header";
inline constexpr std::string_view kChannelDataNotFound = "data not found";

// Events.
inline constexpr std::string_view kPageEventNameRule =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
inline constexpr std::string_view kEmitEventNameRuleLead =
    "only alphanumeric, '-', '/', ':', '_' permitted for event names: ";

// Asset scheme.
inline constexpr std::string_view kAssetNotFoundLead = "asset not found: ";

}  // namespace quilmar::bridge
