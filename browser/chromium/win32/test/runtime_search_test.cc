// The runtime search: its rules by tables over a reader of our own, then
// the real reader over registry entries and files written into the test's
// own Wine prefix, where no runtime is installed.
#include "browser/chromium/win32/runtime_search.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "base/win32/text.h"

namespace quilmar::browser::chromium::win32 {
namespace {

using base::win32::utf8_to_utf16;

// The cases below use the runtime ids of the channels at positions 0, 1 and 3 of kChannels under
// these names. The cases then expect stable to win over beta by default, and canary to win once
// the preference is "1".
constexpr std::string_view kStable = kChannels[0].runtime_id;
constexpr std::string_view kBeta = kChannels[1].runtime_id;
constexpr std::string_view kCanary = kChannels[3].runtime_id;

// Plain concatenation with no separator added, so the key's separator must come from
// kClientStateKey itself. The search has to build the same string, or lookups in TableReader miss.
std::string state_key(std::string_view id) {
  return std::string(kClientStateKey) + std::string(id);
}
std::string policy_key(std::string_view name) {
  return std::string(kPolicyKey) + std::string(name);
}

// Answers the search's queries from three maps that each case fills. Anything not entered reads as
// absent: nullopt for a variable or value, false for a file.
class TableReader final : public RuntimeReader {
 public:
  using Key = std::tuple<RegistryView, std::string, std::string>;

  // Unset and set-to-something differ here. The environment folder case sets a value that names no
  // browser and still expects no result.
  std::optional<std::string> environment(std::string_view name) const override {
    auto it = variables.find(std::string(name));
    if (it == variables.end()) return std::nullopt;
    return it->second;
  }
  // The view is part of the key, so a value entered under kMachine is never seen when the search
  // asks kMachine32 or kUser. The 64-bit view case depends on this.
  std::optional<std::string> registry(RegistryView view, std::string_view key,
                                      std::string_view name) const override {
    auto it = values.find({view, std::string(key), std::string(name)});
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  // Exact string match, so the path the search builds must agree character for character with the
  // one inserted, backslashes and case included.
  bool file_exists(const std::string& path) const override { return files.count(path) > 0; }

  // An updater registration with the runtime's browser in its place.
  TableReader& runtime(RegistryView view, std::string_view id, const std::string& version,
                       const std::string& location, bool with_file = true) {
    // A runtime registration is "pv" plus "EBWebView" under the id's client state key. Its browser
    // lies in a version folder: base() yields "C:\Program Files
    // (x86)\Microsoft\EdgeWebView\Application\120.0.2210.91\msedgewebview2.exe".
    values[{view, state_key(id), "pv"}] = version;
    values[{view, state_key(id), "EBWebView"}] = location;
    // with_file=false leaves a registration whose browser is missing, for the case that expects
    // such a registration to be passed over.
    if (with_file) files.insert(location + "\\" + version + "\\msedgewebview2.exe");
    return *this;
  }
  TableReader& edge(RegistryView view, std::string_view id, const std::string& version,
                    const std::string& location) {
    // Edge is registered with "location" rather than "EBWebView", and its msedge.exe sits directly
    // in that folder with no version folder between.
    values[{view, state_key(id), "pv"}] = version;
    values[{view, state_key(id), "location"}] = location;
    files.insert(location + "\\msedge.exe");
    return *this;
  }

  // Public so a case can add variables, policy values or files that the two helpers don't cover.
  std::map<std::string, std::string> variables;
  std::map<Key, std::string> values;
  std::set<std::string> files;
};

constexpr auto kMachine = RegistryView::kMachine;
constexpr auto kMachine32 = RegistryView::kMachine32;
constexpr auto kUser = RegistryView::kUser;

// Only strings that the table maps hold; nothing is created on disk.
const std::string kFixed = "D:\\fixed";
const std::string kMachineRuntime = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application";
const std::string kUserRuntime =
    "C:\\Users\\u\\AppData\\Local\\Microsoft\\EdgeWebView\\Application";
const std::string kEdge = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application";

TEST(RuntimeSearchTest, RulesInOrder) {
  struct Case {
    const char* name;
    // Held by value, so every case keeps its own copy of the maps it was built from.
    TableReader reader;
    // Expected executable, source, fallback; no executable: absent.
    std::string executable;
    std::string source;
    std::string fallback;
  };
  // Most cases start from a valid 32-bit machine stable runtime. A case that still expects nothing
  // therefore shows a rule that stops the search rather than one that falls through.
  auto base = [] {
    TableReader r;
    r.runtime(kMachine32, kStable, "120.0.2210.91", kMachineRuntime);
    return r;
  };
  std::vector<Case> cases;
  cases.push_back({"nothing installed", TableReader(), "", "", ""});
  {
    TableReader r = base();
    r.variables["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = kFixed;
    r.files.insert(kFixed + "\\msedgewebview2.exe");
    cases.push_back(
        {"environment folder first", r, kFixed + "\\msedgewebview2.exe", "environment", ""});
  }
  {
    TableReader r = base();
    // The folder names no msedgewebview2.exe, and the expected result is empty despite the base
    // registration. A set environment folder ends the search whether or not it holds a browser.
    r.variables["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = kFixed + "\\";
    cases.push_back({"environment folder without a browser: no fallback", r, "", "", ""});
  }
  {
    TableReader r = base();
    // Three policy entries all with browsers: the program's own name beats "*" in the machine key,
    // and the machine key beats the user key.
    r.values[{kMachine, policy_key("BrowserExecutableFolder"), "quilmar.exe"}] = "E:\\policy";
    r.values[{kMachine, policy_key("BrowserExecutableFolder"), "*"}] = "E:\\other";
    r.values[{kUser, policy_key("BrowserExecutableFolder"), "quilmar.exe"}] = "E:\\user";
    r.files.insert("E:\\policy\\msedgewebview2.exe");
    r.files.insert("E:\\other\\msedgewebview2.exe");
    r.files.insert("E:\\user\\msedgewebview2.exe");
    cases.push_back({"machine policy for the program", r, "E:\\policy\\msedgewebview2.exe",
                     "machine policy", ""});
  }
  {
    TableReader r = base();
    // An entry for another program's name is ignored and the "*" entry applies. "E:\not-ours" has
    // no file, so choosing it would give no result.
    r.values[{kMachine, policy_key("BrowserExecutableFolder"), "other.exe"}] = "E:\\not-ours";
    r.values[{kMachine, policy_key("BrowserExecutableFolder"), "*"}] = "E:\\every";
    r.files.insert("E:\\every\\msedgewebview2.exe");
    cases.push_back({"machine policy for every program", r, "E:\\every\\msedgewebview2.exe",
                     "machine policy", ""});
  }
  {
    TableReader r = base();
    r.values[{kUser, policy_key("BrowserExecutableFolder"), "*"}] = "E:\\user";
    r.files.insert("E:\\user\\msedgewebview2.exe");
    cases.push_back({"user policy", r, "E:\\user\\msedgewebview2.exe", "user policy", ""});
  }
  {
    TableReader r = base();
    // A user policy folder without a browser ends the search just as the environment folder does.
    r.values[{kUser, policy_key("BrowserExecutableFolder"), "*"}] = "E:\\empty";
    cases.push_back({"policy folder without a browser: no fallback", r, "", "", ""});
  }
  cases.push_back({"machine registration in the 32-bit view", base(),
                   kMachineRuntime + "\\120.0.2210.91\\msedgewebview2.exe", "machine stable", ""});
  {
    TableReader r;
    // The same registration written to the 64-bit machine view is not read.
    r.runtime(kMachine, kStable, "120.0.2210.91", kMachineRuntime);
    cases.push_back({"the 64-bit view holds no registration", r, "", "", ""});
  }
  {
    TableReader r;
    r.runtime(kUser, kStable, "121.0.1.0", kUserRuntime);
    cases.push_back({"user registration", r, kUserRuntime + "\\121.0.1.0\\msedgewebview2.exe",
                     "user stable", ""});
  }
  {
    TableReader r = base();
    // The user runtime is newer (121 over 120), yet the machine registration wins. Location order
    // comes before version.
    r.runtime(kUser, kStable, "121.0.1.0", kUserRuntime);
    cases.push_back({"machine before user", r,
                     kMachineRuntime + "\\120.0.2210.91\\msedgewebview2.exe", "machine stable",
                     ""});
  }
  {
    TableReader r;
    // Beta is newer and entered first, but stable is chosen, so channel order decides within one
    // location.
    r.runtime(kUser, kBeta, "122.0.1.0", kUserRuntime);
    r.runtime(kUser, kStable, "120.0.1.0", kUserRuntime);
    cases.push_back({"stable before beta", r, kUserRuntime + "\\120.0.1.0\\msedgewebview2.exe",
                     "user stable", ""});
  }
  {
    TableReader r;
    r.runtime(kUser, kCanary, "124.0.1.0", kUserRuntime);
    r.runtime(kUser, kStable, "120.0.1.0", kUserRuntime);
    r.variables["WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"] = "1";
    cases.push_back({"preference 1: canary first", r,
                     kUserRuntime + "\\124.0.1.0\\msedgewebview2.exe", "user canary", ""});
  }
  {
    TableReader r;
    r.runtime(kUser, kCanary, "124.0.1.0", kUserRuntime);
    r.runtime(kUser, kStable, "120.0.1.0", kUserRuntime);
    // The same "1" read from the machine policy value "*" has the effect of the environment
    // variable.
    r.values[{kMachine, policy_key("ReleaseChannelPreference"), "*"}] = "1";
    cases.push_back({"the preference's policy", r, kUserRuntime + "\\124.0.1.0\\msedgewebview2.exe",
                     "user canary", ""});
  }
  {
    TableReader r;
    r.runtime(kMachine32, kStable, "86.0.615.99", kMachineRuntime);
    r.runtime(kUser, kBeta, "86.0.616.0", kUserRuntime);
    cases.push_back({"older than 86.0.616.0 is skipped", r,
                     kUserRuntime + "\\86.0.616.0\\msedgewebview2.exe", "user beta", ""});
  }
  {
    TableReader r;
    r.runtime(kMachine32, kStable, "120.0.1.0", kMachineRuntime, /*with_file=*/false);
    cases.push_back({"a registration without its browser", r, "", "", ""});
  }
  {
    TableReader r;
    // No "EBWebView" value. The folder must come from the quoted setup.exe path, whose browser
    // lies in its version folder ...\120.0.1.0.
    r.values[{kMachine32, state_key(kStable), "pv"}] = "120.0.1.0";
    r.values[{kMachine32, state_key(kStable), "UninstallString"}] =
        "\"" + kMachineRuntime + "\\120.0.1.0\\Installer\\setup.exe\" --uninstall --msedgewebview";
    r.files.insert(kMachineRuntime + "\\120.0.1.0\\msedgewebview2.exe");
    cases.push_back({"location from the uninstaller", r,
                     kMachineRuntime + "\\120.0.1.0\\msedgewebview2.exe", "machine stable", ""});
  }
  {
    TableReader r;
    r.values[{kUser, state_key(kStable), "pv"}] = "120.0.1.0";
    r.values[{kUser, state_key(kStable), "EBWebView"}] = kUserRuntime + "\\120.0.1.0";
    r.files.insert(kUserRuntime + "\\120.0.1.0\\msedgewebview2.exe");
    cases.push_back({"location naming the version folder", r,
                     kUserRuntime + "\\120.0.1.0\\msedgewebview2.exe", "user stable", ""});
  }
  {
    TableReader r = base();
    // The runtime is still the one chosen; Edge only fills "fallback" with its msedge.exe path.
    r.edge(kMachine32, kEdgeStableId, "120.0.2210.91", kEdge);
    cases.push_back({"Edge as the fallback", r,
                     kMachineRuntime + "\\120.0.2210.91\\msedgewebview2.exe", "machine stable",
                     kEdge + "\\msedge.exe"});
  }
  {
    TableReader r = base();
    r.edge(kUser, kBeta, "121.0.1.0", kUserRuntime + "-beta");
    r.edge(kMachine32, kEdgeStableId, "80.0.1.0", kEdge);
    cases.push_back({"an Edge too old is no fallback", r,
                     kMachineRuntime + "\\120.0.2210.91\\msedgewebview2.exe", "machine stable",
                     kUserRuntime + "-beta\\msedge.exe"});
  }
  {
    TableReader r;
    // Edge without any runtime yields no result at all, not a fallback alone.
    r.edge(kMachine32, kEdgeStableId, "120.0.2210.91", kEdge);
    cases.push_back({"Edge alone is no runtime", r, "", "", ""});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = find_runtime(c.reader, "quilmar.exe");
    if (c.executable.empty()) {
      // gtest builds the streamed message only when the expectation fails, which happens only when
      // found holds a value. The dereference therefore never touches an empty optional.
      EXPECT_FALSE(found.has_value()) << found->executable;
      continue;
    }
    // ASSERT returns from the whole test, ending the loop, so the lines after it never read an
    // empty result.
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->executable, c.executable);
    EXPECT_EQ(found->source, c.source);
    EXPECT_EQ(found->fallback, c.fallback);
  }
}

TEST(RuntimeSearchTest, VersionOrder) {
  struct Case {
    std::string_view a, b;
    std::optional<int> order;
  };
  const Case cases[] = {
      {"86.0.616.0", "86.0.616.0", 0},
      {"86.0.616", "86.0.616.0", 0},
      {"86.0.615.999", "86.0.616.0", -1},
      {"120.0.2210.91", "86.0.616.0", 1},
      {"86.1", "86.0.616.0", 1},
      {"", "86.0.616.0", std::nullopt},
      {"86..616.0", "86.0.616.0", std::nullopt},
      {"86.0.616.0.1", "86.0.616.0", std::nullopt},
      {"86.0.616.0-beta", "86.0.616.0", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  }
}

// ---- The real reader -----------------------------------------------------------

// Registry keys and files made for one case, removed afterwards.
class MachineState {
 public:
  // A fixed name under the temp folder, cleared first so files left by an earlier run cannot
  // satisfy a case. The suffix check at the end of the test relies on this name.
  MachineState() : folder_(std::filesystem::temp_directory_path() / "quilmar-runtime-search") {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  MachineState(const MachineState&) = delete;
  MachineState& operator=(const MachineState&) = delete;
  ~MachineState() {
    // Each key is deleted in the view it was created in. RegDeleteKeyExW removes only the last key
    // of the path, so parent keys created along the way stay.
    for (const auto& [root, access, key] : keys_) {
      RegDeleteKeyExW(root, key.c_str(), access, 0);
    }
    // Passing null removes the variable from this process's environment, so one case's variables
    // do not reach the next.
    for (const auto& name : variables_) SetEnvironmentVariableW(name.c_str(), nullptr);
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(folder_, ignored);
  }

  // A folder beneath the case's own, with the named executable in it.
  std::string browser(const std::string& relative, std::string_view executable) {
    // Returns the folder, not the file, as UTF-8. For example, browser("fixed",
    // kRuntimeExecutable) gives "<temp>\quilmar-runtime-search\fixed", holding a one-byte
    // executable.
    const auto path = folder_ / relative;
    std::filesystem::create_directories(path);
    std::ofstream(path / executable).put('\0');
    return base::win32::utf16_to_utf8(path.wstring());
  }
  void value(RegistryView view, const std::string& key, const std::string& name,
             const std::string& data) {
    // kUser maps to HKEY_CURRENT_USER and the machine views to HKEY_LOCAL_MACHINE. Only kMachine32
    // asks for the 32-bit view; the others ask for the 64-bit one.
    HKEY root = view == RegistryView::kUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const REGSAM access = view == RegistryView::kMachine32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    HKEY opened = nullptr;
    const std::wstring wide_key = utf8_to_utf16(key);
    // ASSERT in a void member returns on failure before any value is written or the key is
    // recorded.
    ASSERT_EQ(RegCreateKeyExW(root, wide_key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | access,
                              nullptr, &opened, nullptr),
              ERROR_SUCCESS)
        << key;
    const std::wstring text = utf8_to_utf16(data);
    // The size counts the terminating null, as REG_SZ data carries it.
    RegSetValueExW(opened, utf8_to_utf16(name).c_str(), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(opened);
    keys_.emplace_back(root, access, wide_key);
  }
  void variable(const std::wstring& name, const std::string& data) {
    SetEnvironmentVariableW(name.c_str(), utf8_to_utf16(data).c_str());
    variables_.push_back(name);
  }

 private:
  std::filesystem::path folder_;
  std::vector<std::tuple<HKEY, REGSAM, std::wstring>> keys_;
  std::vector<std::wstring> variables_;
};

TEST(SystemRuntimeReaderTest, FindsWhatTheRegistryAndEnvironmentSay) {
  struct Case {
    const char* name;
    std::function<void(MachineState&)> set_up;
    // The expected executable beneath the case's folder, and the source.
    std::string executable;
    std::string source;
  };
  auto registered = [](MachineState& m, RegistryView view, std::string_view id,
                       const std::string& folder, const std::string& version) {
    const std::string location = m.browser(folder + "\\" + version, kRuntimeExecutable);
    m.value(view, state_key(id), "pv", version);
    m.value(view, state_key(id), "EBWebView", location.substr(0, location.rfind('\\')));
  };
  const Case cases[] = {
      {"none", [](MachineState&) {}, "", ""},
      {"environment",
       [&](MachineState& m) {
         registered(m, RegistryView::kMachine32, kStable, "machine", "120.0.1.0");
         // The environment folder wins over the valid 32-bit machine registration made just before
         // it.
         m.variable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", m.browser("fixed", kRuntimeExecutable));
       },
       "fixed\\msedgewebview2.exe", "environment"},
      {"machine policy",
       [&](MachineState& m) {
         registered(m, RegistryView::kUser, kStable, "user", "120.0.1.0");
         // The machine policy for "quilmar.exe" wins over a valid user registration.
         m.value(RegistryView::kMachine, policy_key("BrowserExecutableFolder"), "quilmar.exe",
                 m.browser("policy", kRuntimeExecutable));
       },
       "policy\\msedgewebview2.exe", "machine policy"},
      {"user policy",
       [&](MachineState& m) {
         m.value(RegistryView::kUser, policy_key("BrowserExecutableFolder"), "*",
                 m.browser("user-policy", kRuntimeExecutable));
       },
       "user-policy\\msedgewebview2.exe", "user policy"},
      {"machine registration",
       [&](MachineState& m) {
         // The user beta is newer, yet the machine one is expected, as in the table cases.
         registered(m, RegistryView::kMachine32, kBeta, "machine", "121.0.1.0");
         registered(m, RegistryView::kUser, kBeta, "user", "122.0.1.0");
       },
       "machine\\121.0.1.0\\msedgewebview2.exe", "machine beta"},
      {"version floor",
       [&](MachineState& m) {
         registered(m, RegistryView::kMachine32, kStable, "machine", "86.0.615.0");
         registered(m, RegistryView::kUser, kStable, "user", "86.0.616.0");
       },
       "user\\86.0.616.0\\msedgewebview2.exe", "user stable"},
      {"channel preference",
       [&](MachineState& m) {
         registered(m, RegistryView::kUser, kStable, "stable", "120.0.1.0");
         registered(m, RegistryView::kUser, kCanary, "canary", "124.0.1.0");
         m.variable(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "1");
       },
       "canary\\124.0.1.0\\msedgewebview2.exe", "user canary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh MachineState each iteration, destroyed at the end of it, on continue or when an
    // ASSERT returns. Registry keys, variables and files therefore never carry over between cases.
    MachineState machine;
    c.set_up(machine);
    // Reads the real registry, environment and files of this process and prefix instead of a
    // table.
    const auto found = find_runtime(*system_runtime_reader(), "quilmar.exe");
    if (c.executable.empty()) {
      EXPECT_FALSE(found.has_value());
      continue;
    }
    ASSERT_TRUE(found.has_value());
    // Only the part beneath "quilmar-runtime-search" is compared, because the temp folder's path
    // differs between machines.
    EXPECT_TRUE(found->executable.ends_with("quilmar-runtime-search\\" + c.executable))
        << found->executable;
    EXPECT_EQ(found->source, c.source);
  }
}

}  // namespace
}  // namespace quilmar::browser::chromium::win32
