// Where the WebView2 runtime's browser is, found as the WebView2 loader
// documents its search: a fixed folder named by the environment, then the
// policy keys, then the Edge updater's registrations of the runtime, newest
// channel rules and the version floor included. Written over a small reader
// of the environment, the registry and the file system, so that the rules
// are tested by tables; system_runtime_reader() is the real one.
//
// Threads: any thread; the search is a pure function of what the reader
// reports.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quilmar::browser::chromium::win32 {

// Which part of the registry a value is read from. The Edge updater is a
// 32-bit program: its machine-wide keys live in the 32-bit view.
enum class RegistryView { kMachine, kMachine32, kUser };

class RuntimeReader {
 public:
  virtual ~RuntimeReader() = default;
  // The environment variable's value; nothing when it is unset or empty.
  [[nodiscard]] virtual std::optional<std::string> environment(std::string_view name) const = 0;
  // A string value (REG_SZ or REG_EXPAND_SZ, expanded) of `key` beneath the
  // view's root, or a DWORD as decimal text; nothing when it is absent.
  [[nodiscard]] virtual std::optional<std::string> registry(RegistryView view, std::string_view key,
                                                            std::string_view name) const = 0;
  [[nodiscard]] virtual bool file_exists(const std::string& path) const = 0;
};

inline constexpr std::string_view kRuntimeExecutable = "msedgewebview2.exe";
inline constexpr std::string_view kEdgeExecutable = "msedge.exe";
inline constexpr std::string_view kFixedFolderVariable = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
inline constexpr std::string_view kChannelPreferenceVariable =
    "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE";
inline constexpr std::string_view kPolicyKey = "Software\\Policies\\Microsoft\\Edge\\WebView2\\";
inline constexpr std::string_view kClientStateKey =
    "Software\\Microsoft\\EdgeUpdate\\ClientState\\";
// Runtimes older than this cannot host a web view.
inline constexpr std::string_view kMinimumRuntimeVersion = "86.0.616.0";

// The Edge updater's application ids, most stable first. The preview
// channels of Edge are WebView2 runtimes too; the stable browser is not, and
// serves only as the fallback.
struct Channel {
  std::string_view name;
  std::string_view runtime_id;
};
inline constexpr std::array<Channel, 4> kChannels = {{
    {"stable", "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
    {"beta", "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}"},
    {"dev", "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}"},
    {"canary", "{65C35B14-6C1D-4122-AC46-7148CC9D6497}"},
}};
inline constexpr std::string_view kEdgeStableId = "{56EB18F8-B008-4CBD-B6D2-8C97FE7E9062}";

struct FoundRuntime {
  // The runtime's browser, tried first.
  std::string executable;
  // Microsoft Edge found through the same registrations, for when the
  // runtime's browser cannot serve the protocol on its own; empty when the
  // runtime was named by a fixed folder (which admits no other browser) or
  // no Edge is installed.
  std::string fallback;
  // Which rule found it, for diagnostics: "environment", "machine policy",
  // "user policy", "machine stable", "user beta", ...
  std::string source;
  std::string version;  // empty for a fixed folder
};

// The search for the program whose executable file is named
// `program_name` ("quilmar.exe"; the policy keys name programs that way).
// Nothing when no usable runtime is installed.
[[nodiscard]] std::optional<FoundRuntime> find_runtime(const RuntimeReader& reader,
                                                       std::string_view program_name);

// Compares dotted versions of up to four numbers ("86.0.616.0"); nothing
// when either is not one.
[[nodiscard]] std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The reader of this machine (Windows only).
[[nodiscard]] std::unique_ptr<RuntimeReader> system_runtime_reader();

}  // namespace quilmar::browser::chromium::win32
