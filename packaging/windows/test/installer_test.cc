// The installer as users meet it, under Wine: silent and interactive
// installs, an upgrade over an older build with the client running, and
// uninstalls with and without the browser profile. Wine has no WebView2
// runtime: where the runtime must be present, the stand-in browser is
// named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, which the installer's search
// honours as the program's does; elsewhere the test builds of the
// installer download from a loopback server, which serves an unsigned
// stand-in bootstrapper.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <filesystem>
#include <optional>
#include <string>

#include "browser/win32/missing_runtime_dialog.h"
#include "packaging/windows/test/test_support.h"

namespace quilmar::packaging::windows::testing {
namespace {

using ::testing::HasSubstr;

namespace fs = std::filesystem;

// Every registry lookup here reads this key under HKEY_CURRENT_USER, where the tests expect the
// installer's entry.
constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\xyz.quilmar.client";

// Returns an empty path when the folder cannot be found; CoTaskMemFree accepts the null pointer
// left on failure.
fs::path known_folder(const KNOWNFOLDERID& id) {
  PWSTR path = nullptr;
  fs::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
  CoTaskMemFree(path);
  return result;
}

// size is in bytes, as RegGetValueW expects; a missing value or one of another type gives nullopt.
std::optional<std::wstring> uninstall_value(const wchar_t* name) {
  wchar_t value[1024] = {};
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

std::optional<DWORD> uninstall_number(const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_DWORD, nullptr, &value,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

struct Shortcut {
  std::wstring target;
  std::wstring icon;
  int icon_index = -1;
};

// Needs COM initialised on the thread, which SetUp does; any failure to create, query or load
// gives nullopt.
std::optional<Shortcut> read_shortcut(const fs::path& file) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return std::nullopt;
  }
  std::optional<Shortcut> result;
  IPersistFile* persist = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
    if (SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
      wchar_t target[MAX_PATH] = {};
      wchar_t icon[MAX_PATH] = {};
      int index = -1;
      link->GetPath(target, MAX_PATH, nullptr, 0);
      link->GetIconLocation(icon, MAX_PATH, &index);
      result = Shortcut{target, icon, index};
    }
    persist->Release();
  }
  link->Release();
  return result;
}

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    local_ = known_folder(FOLDERID_LocalAppData);
    ASSERT_FALSE(local_.empty());
    folder_ = local_ / "Programs" / "QUILMAR";
    shortcut_ = known_folder(FOLDERID_Programs) / "QUILMAR.lnk";
    profile_ = local_ / "xyz.quilmar.client";
    scratch_ = fs::temp_directory_path() / "quilmar-installer-test";
    fs::remove_all(scratch_);
    fs::create_directories(scratch_ / "runtime");
    fs::copy_file(wide(QUILMAR_STAND_IN_BROWSER), scratch_ / "runtime" / "msedgewebview2.exe");
    marker_ = scratch_ / "bootstrapper-ran.txt";
    // Runs last, once the paths it removes are known.
    remove_installation();
  }
  void TearDown() override {
    remove_installation();
    fs::remove_all(scratch_);
    CoUninitialize();
  }

  // Whatever an earlier run left: a test starts from nothing installed.
  void remove_installation() {
    // An earlier install is uninstalled properly first; the deletions after it cover whatever a
    // failed uninstall leaves.
    if (uninstall_value(L"UninstallString")) uninstall_silently();
    RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey);
    // Errors are ignored, as these paths may not exist.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    fs::remove(shortcut_, ignored);
    fs::remove_all(profile_, ignored);
  }

  // The environment in which the installer's search finds a runtime.
  Environment with_runtime() const {
    return {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", (scratch_ / "runtime").wstring()},
            {L"QUILMAR_BOOTSTRAPPER_MARKER", marker_.wstring()}};
  }
  // Both carry the marker, so any test can see whether a bootstrapper ran; only with_runtime lets
  // the search find a runtime.
  Environment without_runtime() const {
    return {{L"QUILMAR_BOOTSTRAPPER_MARKER", marker_.wstring()}};
  }

  void install_silently(const char* setup, const Environment& environment) {
    Child installer(wide(setup), L"/S", environment);
    ASSERT_TRUE(installer.started());
    // Installs get up to two minutes.
    EXPECT_EQ(installer.wait(std::chrono::seconds(120)), 0u) << setup;
  }

  // As "Apps & features" does with the quiet command; the uninstaller runs
  // a copy of itself from the temporary folder and ends at once.
  void uninstall_silently() {
    Child uninstaller(folder_ / "uninstall.exe", L"/S");
    ASSERT_TRUE(uninstaller.started());
    // The first process's end says nothing about completion, so its status is ignored and the test
    // polls for the entry, folder and shortcut to go.
    uninstaller.wait();
    EXPECT_TRUE(eventually([&] {
      return !uninstall_value(L"DisplayName") && !fs::exists(folder_) && !fs::exists(shortcut_);
    })) << "the uninstaller did not finish";
  }

  void expect_installed(const std::string& version) {
    // The installed program must match the build under test byte for byte.
    EXPECT_EQ(read_file(folder_ / "quilmar.exe"), read_file(wide(QUILMAR_EXE)));
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      files.push_back(entry.path().filename().string());
    }
    // The install folder holds exactly these two files and nothing else.
    EXPECT_THAT(files, ::testing::UnorderedElementsAre("quilmar.exe", "uninstall.exe"));

    const auto link = read_shortcut(shortcut_);
    ASSERT_TRUE(link.has_value()) << shortcut_;
    EXPECT_TRUE(fs::equivalent(link->target, folder_ / "quilmar.exe")) << narrow(link->target);
    EXPECT_TRUE(fs::equivalent(link->icon, folder_ / "quilmar.exe")) << narrow(link->icon);
    EXPECT_EQ(link->icon_index, 0);

    const std::wstring exe = (folder_ / "quilmar.exe").wstring();
    EXPECT_EQ(uninstall_value(L"DisplayName"), L"QUILMAR");
    EXPECT_EQ(uninstall_value(L"DisplayVersion"), wide(version));
    EXPECT_EQ(uninstall_value(L"Publisher"), L"quilmar");
    EXPECT_EQ(uninstall_value(L"DisplayIcon"), exe + L",0");
    EXPECT_EQ(uninstall_value(L"InstallLocation"), folder_.wstring());
    EXPECT_EQ(uninstall_value(L"UninstallString"),
              L"\"" + (folder_ / "uninstall.exe").wstring() + L"\"");
    EXPECT_EQ(uninstall_value(L"QuietUninstallString"),
              L"\"" + (folder_ / "uninstall.exe").wstring() + L"\" /S");
    EXPECT_EQ(uninstall_number(L"NoModify"), 1u);
    EXPECT_EQ(uninstall_number(L"NoRepair"), 1u);
    // In KiB, the program and the uninstaller.
    const auto size = uninstall_number(L"EstimatedSize");
    ASSERT_TRUE(size.has_value());
    EXPECT_GE(*size, fs::file_size(folder_ / "quilmar.exe") / 1024);
    EXPECT_LE(*size, (fs::file_size(folder_ / "quilmar.exe") + (2u << 20)) / 1024);
  }

  // A profile as the browser leaves one.
  void make_profile() {
    fs::create_directories(profile_ / "EBWebView" / "Default");
    std::ofstream(profile_ / "EBWebView" / "Default" / "Cookies") << "cookies";
  }

  fs::path local_, folder_, shortcut_, profile_, scratch_, marker_;
};

TEST_F(InstallerTest, SilentInstallThenTheProgramStartsThenSilentUninstallKeepsTheProfile) {
  install_silently(QUILMAR_SETUP, with_runtime());
  expect_installed(QUILMAR_VERSION);

  // The installed program starts; without a runtime it says so and ends.
  Child program(folder_ / "quilmar.exe", L"");
  ASSERT_TRUE(program.started());
  // The program is started without the environment variable, so its own search finds no runtime;
  // it shows its dialog and, after OK, ends with status 101.
  HWND dialog = wait_for_dialog(wide(browser::win32::kMissingRuntimeTitle));
  ASSERT_NE(dialog, nullptr);
  EXPECT_THAT(texts_of(dialog), HasSubstr("Could not find the WebView2 Runtime."));
  click(control(dialog, L"OK"));
  EXPECT_EQ(program.wait(), 101u);

  make_profile();
  uninstall_silently();
  EXPECT_TRUE(fs::exists(profile_ / "EBWebView" / "Default" / "Cookies"));
  EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(InstallerTest, AnUpgradeClosesTheRunningClientAndReplacesItInPlace) {
  install_silently(QUILMAR_OLD_SETUP, with_runtime());
  ASSERT_EQ(uninstall_value(L"DisplayVersion"), L"0.2.0");
  const fs::path exe = folder_ / "quilmar.exe";
  // A mark on the old file, which a replaced file does not carry.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 10);
  fs::last_write_time(exe, old_time);

  Environment client_environment = with_runtime();
  client_environment.emplace_back(L"QUILMAR_STAND_IN_LOG", (scratch_ / "browser.log").wstring());
  Child client(exe, L"", client_environment);
  ASSERT_TRUE(client.started());
  // Waits for a top-level window of class Shell Window owned by the client before upgrading over
  // it.
  ASSERT_TRUE(eventually([&] {
    return !top_levels([&](HWND w) {
              DWORD owner = 0;
              GetWindowThreadProcessId(w, &owner);
              return owner == client.id() && class_of(w) == L"Shell Window";
            }).empty();
  })) << "the client's window";

  install_silently(QUILMAR_SETUP, with_runtime());
  // Closed by its window's close before its file was replaced: a normal end.
  EXPECT_EQ(client.wait(std::chrono::seconds(1)), 0u);
  expect_installed(QUILMAR_VERSION);
  EXPECT_NE(fs::last_write_time(exe), old_time);
  uninstall_silently();
}

TEST_F(InstallerTest, AnUnsignedBootstrapperIsRefusedAndTheProgramStaysInstalled) {
  // Fixed host and port, as the loopback test installer downloads from them; if the address is
  // taken, the test stops.
  LoopbackServer server(QUILMAR_TEST_BOOTSTRAPPER_HOST, QUILMAR_TEST_BOOTSTRAPPER_PORT, 200,
                        read_file(wide(QUILMAR_STAND_IN_BOOTSTRAPPER)));
  ASSERT_TRUE(server.listening()) << "the test installers' loopback address is taken";
  const std::vector<std::string> one_request = {"GET /MicrosoftEdgeWebview2Setup.exe HTTP/1.1"};

  // Silent: no window at any moment, and the install completes.
  {
    Child installer(wide(QUILMAR_LOOPBACK_SETUP), L"/S", without_runtime());
    ASSERT_TRUE(installer.started());
    bool shown = false;
    // Polls until the installer ends, noting whether any top-level window it owns appeared at any
    // poll.
    const bool ended = eventually([&] {
      shown = shown || !top_levels([&](HWND w) {
                          DWORD owner = 0;
                          GetWindowThreadProcessId(w, &owner);
                          return owner == installer.id();
                        }).empty();
      return !installer.running();
    });
    ASSERT_TRUE(ended);
    // The install succeeds with status 0 even though the runtime was refused.
    EXPECT_EQ(installer.wait(), 0u);
    EXPECT_FALSE(shown) << "a silent install showed a window";
  }
  // One download attempt, refused on its signature, and no run.
  EXPECT_EQ(server.requests(), one_request);
  EXPECT_FALSE(fs::exists(marker_)) << "the unsigned download ran";
  expect_installed(QUILMAR_VERSION);

  // Interactive: one sentence says where to get the runtime; then the
  // client started from the last page shows its own missing-runtime dialog.
  Child installer(wide(QUILMAR_LOOPBACK_SETUP), L"", without_runtime());
  ASSERT_TRUE(installer.started());
  // A message box (the installer's own window has no OK button).
  HWND message = nullptr;
  ASSERT_TRUE(eventually([&] {
    // #32770 is the dialog window class; the OK button and the text pick out this message among
    // such windows.
    for (HWND w : top_levels([](HWND w) { return class_of(w) == L"#32770"; })) {
      if (control(w, L"OK") && texts_of(w).find("could not be installed") != std::string::npos) {
        message = w;
      }
    }
    return message != nullptr;
  })) << "the message";
  EXPECT_THAT(
      texts_of(message),
      HasSubstr("QUILMAR is installed, but the Microsoft Edge WebView2 Runtime it needs "
                "could not be installed: download it from " +
                std::string(browser::win32::kRuntimeDownloadPage) + " and start QUILMAR again."));
  click(control(message, L"OK"));

  HWND finish = nullptr;
  ASSERT_TRUE(eventually([&] {
    for (HWND w : top_levels([](HWND w) { return class_of(w) == L"#32770"; })) {
      // The Finish button counts only once it is enabled.
      if (HWND button = control(w, L"&Finish"); button && IsWindowEnabled(button)) finish = button;
    }
    return finish != nullptr;
  })) << "the last page";
  click(finish);
  EXPECT_EQ(installer.wait(), 0u);
  // The client started from the last page has no runtime either, so it shows its missing-runtime
  // dialog.
  HWND dialog = wait_for_dialog(wide(browser::win32::kMissingRuntimeTitle));
  ASSERT_NE(dialog, nullptr) << "the client's missing-runtime dialog";
  DWORD client_id = 0;
  GetWindowThreadProcessId(dialog, &client_id);
  // Opened by the dialog owner's id so its exit can be waited for and its status read after OK.
  HANDLE client = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, client_id);
  ASSERT_NE(client, nullptr);
  click(control(dialog, L"OK"));
  EXPECT_EQ(WaitForSingleObject(client, 30000), WAIT_OBJECT_0);
  DWORD status = 0;
  GetExitCodeProcess(client, &status);
  CloseHandle(client);
  EXPECT_EQ(status, 101u);

  // Two requests in all: one from the silent install, one from the interactive one.
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_FALSE(fs::exists(marker_)) << "the unsigned download ran";
  expect_installed(QUILMAR_VERSION);
}

TEST_F(InstallerTest, TheUninstallersBoxRemovesTheProfileToo) {
  install_silently(QUILMAR_SETUP, with_runtime());
  make_profile();
  Child uninstaller(folder_ / "uninstall.exe", L"");
  ASSERT_TRUE(uninstaller.started());
  HWND window = wait_for_dialog(L"QUILMAR Uninstall");
  ASSERT_NE(window, nullptr);
  HWND box = nullptr;
  ASSERT_TRUE(eventually([&] {
    box = control(window, L"Also remove QUILMAR's browser data (cookies, local storage and cache)");
    return box != nullptr;
  })) << texts_of(window);
  // The box must start unticked; the profile goes only when the user ticks it.
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED) << "ticked unasked";
  click(box);
  ASSERT_TRUE(eventually([&] { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }));
  click(control(window, L"&Uninstall"));
  HWND close = nullptr;
  ASSERT_TRUE(eventually([&] {
    close = control(window, L"&Close");
    return close != nullptr && IsWindowEnabled(close);
  })) << texts_of(window);
  click(close);
  // Afterwards the entry, folder and shortcut are gone, and the profile with them.
  EXPECT_TRUE(eventually([&] {
    return !uninstall_value(L"DisplayName") && !fs::exists(folder_) && !fs::exists(shortcut_) &&
           !fs::exists(profile_);
  }));
}

}  // namespace
}  // namespace quilmar::packaging::windows::testing
