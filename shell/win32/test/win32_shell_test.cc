// The Win32 shell end to end: the real quilmar.exe and the driver with the
// stand-in engine run as processes of their own, and this test drives and
// inspects their windows from outside with real window messages, as another
// program (or the user) would. Built for Windows; CTest runs it under Wine
// with a virtual X display.
//
// Where Wine differs from Windows the test says so next to the check.
#include <windows.h>

#include <commctrl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/win32/text.h"
#include "browser/profile_folder.h"
#include "browser/webview_host.h"
#include "browser/win32/container_window.h"
#include "browser/win32/missing_runtime_dialog.h"
#include "shell/app.h"
#include "shell/win32/single_instance.h"
#include "shell/win32/test/stand_in_engine.h"
#include "shell/win32/theme.h"
#include "shell/win32/win32_backend.h"
#include "src/manifest.h"

namespace quilmar::shell::win32 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr DWORD kMainStyle =
    WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | WS_SIZEBOX | WS_MAXIMIZEBOX | WS_MINIMIZEBOX;
constexpr DWORD kMainExStyle = WS_EX_ACCEPTFILES | WS_EX_WINDOWEDGE | WS_EX_APPWINDOW;
constexpr DWORD kEventTargetExStyle =
    WS_EX_NOACTIVATE | WS_EX_TRANSPARENT | WS_EX_LAYERED | WS_EX_TOOLWINDOW;
constexpr auto kTimeout = 20s;

std::wstring wide(std::string_view text) { return base::win32::utf8_to_utf16(text); }
std::string narrow(std::wstring_view text) { return base::win32::utf16_to_utf8(text); }

// Polls `ready` until it holds or the time is up.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = kTimeout) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A child process with its standard output and error read into strings.
class Child {
 public:
  Child(const std::wstring& executable, const std::wstring& arguments,
        const std::vector<std::pair<std::wstring, std::wstring>>& environment = {}) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE out_read = nullptr;
    HANDLE out_write = nullptr;
    HANDLE err_read = nullptr;
    HANDLE err_write = nullptr;
    CreatePipe(&out_read, &out_write, &inherit, 0);
    CreatePipe(&err_read, &err_write, &inherit, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    std::wstring command = L"\"" + executable + L"\" " + arguments;
    std::wstring block = environment_block(environment);
    PROCESS_INFORMATION info{};
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                              CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info);
    CloseHandle(out_write);
    CloseHandle(err_write);
    CloseHandle(in);
    if (started_) {
      process_ = info.hProcess;
      id_ = info.dwProcessId;
      CloseHandle(info.hThread);
    }
    out_reader_ = std::thread([this, out_read] { drain(out_read, out_); });
    err_reader_ = std::thread([this, err_read] { drain(err_read, err_); });
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (process_ != nullptr) {
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
      WaitForSingleObject(process_, INFINITE);
      CloseHandle(process_);
    }
    out_reader_.join();
    err_reader_.join();
  }

  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] DWORD id() const { return id_; }

  // The exit status once the process has ended, or nothing after `limit`.
  std::optional<DWORD> wait(std::chrono::milliseconds limit = kTimeout) {
    if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD status = 0;
    GetExitCodeProcess(process_, &status);
    // The readers finish once the pipes close.
    eventually([&] { return reader_done_ == 2; }, 5s);
    return status;
  }

  [[nodiscard]] std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> list;
    std::istringstream in(out_);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      list.push_back(line);
    }
    return list;
  }
  [[nodiscard]] std::string err() {
    std::lock_guard lock(mutex_);
    std::string text = err_;
    std::erase(text, '\r');
    return text;
  }
  bool wait_for_line(std::string_view line) {
    return eventually([&] {
      for (const auto& l : lines()) {
        if (l == line) return true;
      }
      return false;
    });
  }

 private:
  static std::wstring environment_block(
      const std::vector<std::pair<std::wstring, std::wstring>>& changes) {
    std::vector<std::wstring> entries;
    wchar_t* current = GetEnvironmentStringsW();
    for (const wchar_t* p = current; *p != L'\0'; p += wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(current);
    for (const auto& [name, value] : changes) {
      std::erase_if(entries, [&](const std::wstring& e) {
        return CompareStringOrdinal(e.c_str(), static_cast<int>(name.size()), name.c_str(),
                                    static_cast<int>(name.size()), TRUE) == CSTR_EQUAL &&
               e.size() > name.size() && e[name.size()] == L'=';
      });
      entries.push_back(name + L"=" + value);
    }
    std::wstring block;
    for (const auto& e : entries) block += e + L'\0';
    block += L'\0';
    return block;
  }
  void drain(HANDLE pipe, std::string& into) {
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(pipe, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
      std::lock_guard lock(mutex_);
      into.append(buffer, read);
    }
    CloseHandle(pipe);
    ++reader_done_;
  }

  bool started_ = false;
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
  std::mutex mutex_;
  std::string out_;
  std::string err_;
  std::atomic<int> reader_done_{0};
  std::thread out_reader_;
  std::thread err_reader_;
};

std::wstring class_of(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

std::wstring text_of(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// A top-level window of the process, by class (and title when given).
HWND find_window(DWORD process, const std::wstring& class_name,
                 std::optional<std::wstring> title = std::nullopt) {
  struct Search {
    DWORD process;
    const std::wstring* class_name;
    const std::optional<std::wstring>* title;
    HWND found = nullptr;
  } search{process, &class_name, &title};
  EnumWindows(
      [](HWND window, LPARAM raw) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(raw);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != s.process || class_of(window) != *s.class_name) return TRUE;
        if (*s.title && text_of(window) != **s.title) return TRUE;
        s.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND wait_for_window(DWORD process, const std::wstring& class_name,
                     std::optional<std::wstring> title = std::nullopt) {
  HWND window = nullptr;
  eventually([&] {
    window = find_window(process, class_name, title);
    return window != nullptr && IsWindowVisible(window);
  });
  return window;
}

std::vector<HWND> children_of(HWND parent) {
  std::vector<HWND> list;
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM raw) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(raw)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&list));
  return list;
}

SIZE client_size(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return {r.right, r.bottom};
}

// A registry value of the current user, put back as it was afterwards.
class ScopedUserValue {
 public:
  ScopedUserValue(const wchar_t* key, const wchar_t* name, DWORD value) : key_(key), name_(name) {
    save();
    set(value);
  }
  ScopedUserValue(const wchar_t* key, const wchar_t* name, const std::wstring& value)
      : key_(key), name_(name) {
    save();
    write(REG_SZ, value.c_str(), (value.size() + 1) * sizeof(wchar_t));
  }
  ScopedUserValue(const ScopedUserValue&) = delete;
  ScopedUserValue& operator=(const ScopedUserValue&) = delete;
  ~ScopedUserValue() {
    if (old_type_ == REG_NONE) {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str());
    } else {
      write(old_type_, old_.data(), old_.size());
    }
  }
  void set(DWORD value) { write(REG_DWORD, &value, sizeof(value)); }

 private:
  void save() {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str(), RRF_RT_ANY, &old_type_,
                     nullptr, &size) != ERROR_SUCCESS) {
      old_type_ = REG_NONE;
      return;
    }
    old_.resize(size);
    RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str(), RRF_RT_ANY, &old_type_,
                 old_.data(), &size);
  }
  void write(DWORD type, const void* data, std::size_t size) {
    RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str(), type, data,
                    static_cast<DWORD>(size));
  }

  std::wstring key_;
  std::wstring name_;
  DWORD old_type_ = REG_NONE;
  std::vector<char> old_;
};

// Where Wine reads the system DPI from when a process starts (winecfg's
// "Screen resolution" writes the same value).
constexpr wchar_t kDesktopKey[] = L"Control Panel\\Desktop";
constexpr wchar_t kLogPixels[] = L"LogPixels";
// What Wine tells the driver about the system (Windows itself has no such
// key).
constexpr wchar_t kWineDriverDefaults[] = L"Software\\Wine\\AppDefaults\\quilmar-win32-driver.exe";

bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::filesystem::path fresh_folder(const std::string& name) {
  const auto folder = std::filesystem::temp_directory_path() / ("quilmar-win32-" + name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// ---- The real executable without a browser runtime ---------------------------

TEST(SingleInstanceTest, ANameAnotherAccountTookDoesNotStopTheStart) {
  // The instance's name, created first by an owner that is not our user
  // and opened to nobody but SYSTEM.
  const auto profile = fresh_folder("squatted");
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string user(size, '\0');
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
  CloseHandle(token);
  wchar_t* sid = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid));
  const std::wstring name =
      L"Local\\" + instance_object_name("xyz.quilmar.client", sid,
                                        base::win32::utf16_to_utf8(profile.wstring()));
  LocalFree(sid);
  void* descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"O:SYD:P(A;;GA;;;SY)", SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  HANDLE squatted = CreateMutexW(&attributes, TRUE, name.c_str());
  LocalFree(descriptor);
  ASSERT_NE(squatted, nullptr);

  // In doubt, start: the window shows (here with the missing-runtime
  // dialog, as no runtime is installed).
  Child app(wide(QUILMAR_EXE), L"", {{L"WEBVIEW2_USER_DATA_FOLDER", profile.wstring()}});
  ASSERT_TRUE(app.started());
  EXPECT_NE(wait_for_window(app.id(), kWindowClassName), nullptr);
  CloseHandle(squatted);
}

TEST(MissingRuntimeTest, WindowThenDialogThenStatus101AndNoProfile) {
  ScopedUserValue dpi(kDesktopKey, kLogPixels, 96);
  // An empty fixed folder admits no runtime, also on a machine that has one
  // installed. The profile is the usual one: on a machine where the program
  // already ran it exists, so the run must only leave it as it was.
  const auto no_runtime = fresh_folder("no-runtime");
  const auto usual = browser::profile_folder(kIdentifier);
  ASSERT_TRUE(usual.ok());
  const std::filesystem::path usual_path(wide(*usual));
  const bool usual_existed = std::filesystem::exists(usual_path);
  const bool browser_data_existed = std::filesystem::exists(usual_path / "EBWebView");
  Child app(wide(QUILMAR_EXE), L"",
            {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", no_runtime.wstring()},
             {L"WEBVIEW2_USER_DATA_FOLDER", L""}});
  ASSERT_TRUE(app.started());

  HWND main = wait_for_window(app.id(), kWindowClassName);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(text_of(main), L"QUILMAR");
  const SIZE client = client_size(main);
  EXPECT_EQ(client.cx, 1440);
  EXPECT_EQ(client.cy, 960);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(main, GWL_STYLE)), kMainStyle | WS_VISIBLE);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(main, GWL_EXSTYLE)), kMainExStyle);
  // Wine does not pass WM_GETICON on to another process's window; the
  // driver reports its window's icons from inside (SizesFollowTheSystemDpi).
  if (!under_wine()) {
    EXPECT_NE(SendMessageW(main, WM_GETICON, ICON_SMALL, 0), 0) << "the manifest's icon";
    EXPECT_EQ(SendMessageW(main, WM_GETICON, ICON_BIG, 0), 0);
  }

  HWND hidden = find_window(app.id(), kEventTargetClassName);
  ASSERT_NE(hidden, nullptr);
  // Windows keeps WS_CLIPSIBLINGS on every top-level window, whatever
  // SetWindowLong is given.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(hidden, GWL_STYLE)) & ~WS_CLIPSIBLINGS,
            static_cast<DWORD>(WS_VISIBLE | WS_POPUP));
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(hidden, GWL_EXSTYLE)), kEventTargetExStyle);
  EXPECT_EQ(text_of(hidden), L"");
  RECT hidden_rect{};
  GetWindowRect(hidden, &hidden_rect);
  EXPECT_EQ(hidden_rect.right - hidden_rect.left, 0);
  EXPECT_EQ(hidden_rect.bottom - hidden_rect.top, 0);

  HWND dialog = wait_for_window(app.id(), L"#32770", wide(browser::win32::kMissingRuntimeTitle));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(GetWindow(dialog, GW_OWNER), nullptr);
  if (under_wine()) {
    // Wine builds a task dialog from ordinary controls, whose texts can be
    // read from outside; Windows draws its texts and buttons itself.
    std::vector<std::string> texts;
    std::vector<HWND> buttons;
    for (HWND child : children_of(dialog)) {
      if (!IsWindowVisible(child)) continue;
      if (class_of(child) == L"Button") buttons.push_back(child);
      if (!text_of(child).empty()) texts.push_back(narrow(text_of(child)));
    }
    std::string all;
    for (const auto& t : texts) all += t + "\n";
    EXPECT_THAT(all, HasSubstr("Could not find the WebView2 Runtime."));
    EXPECT_THAT(all, HasSubstr(std::string(browser::win32::kRuntimeDownloadPage)));
    EXPECT_THAT(all, HasSubstr("You may have it installed on another user account, but it is not "
                               "available for this one."));
    ASSERT_EQ(buttons.size(), 1u) << all;
    EXPECT_EQ(text_of(buttons[0]), L"OK");
    EXPECT_EQ(GetDlgCtrlID(buttons[0]), IDOK);
    PostMessageW(buttons[0], BM_CLICK, 0, 0);
  } else {
    PostMessageW(dialog, TDM_CLICK_BUTTON, IDOK, 0);
  }

  const auto status = app.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 101u);
  EXPECT_THAT(app.err(),
              HasSubstr(std::string(kSetupFailedText) + " " + std::string(kRuntimeErrorText) +
                        ": " + std::string(browser::kMissingRuntimeText) + "\n"));
  EXPECT_THAT(app.err(), HasSubstr("Failed to setup app: runtime error: Could not find the webview "
                                   "runtime, make sure it is installed"));
  // The profile was not touched, the browser's folder least.
  EXPECT_EQ(std::filesystem::exists(usual_path), usual_existed);
  EXPECT_EQ(std::filesystem::exists(usual_path / "EBWebView"), browser_data_existed);
}

// ---- The driver: the real backend with a stand-in browser -------------------

class WindowLifeTest : public ::testing::Test {
 protected:
  // Starts the driver and waits for its window and first turn.
  void start(const std::wstring& mode = L"life") {
    driver_ = std::make_unique<Child>(wide(QUILMAR_WIN32_DRIVER), mode);
    ASSERT_TRUE(driver_->started());
    main_ = wait_for_window(driver_->id(), kWindowClassName);
    ASSERT_NE(main_, nullptr);
    ASSERT_TRUE(driver_->wait_for_line("ready"));
    // A closure posted to the container with "ShellView::ExecMsg" ran.
    ASSERT_TRUE(driver_->wait_for_line("container closure ran"));
    hidden_ = find_window(driver_->id(), kEventTargetClassName);
    container_ = FindWindowExW(main_, nullptr, browser::win32::kContainerClassName, nullptr);
    ASSERT_NE(container_, nullptr);
    browser_ = FindWindowExW(container_, nullptr, testing::kStandInBrowserClass, nullptr);
    ASSERT_NE(browser_, nullptr);
  }
  // The lines that name an event of the window (or the application).
  std::vector<std::string> events(const std::vector<std::string>& names) {
    std::vector<std::string> picked;
    for (const auto& line : driver_->lines()) {
      for (const auto& name : names) {
        if (line.starts_with(name)) picked.push_back(line);
      }
    }
    return picked;
  }
  // Sets the outer size that gives `client` at the window's current frame.
  void resize_client(int width, int height) {
    RECT outer{0, 0, width, height};
    AdjustWindowRectEx(&outer, kMainStyle, FALSE, kMainExStyle);
    SetWindowPos(main_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  std::unique_ptr<Child> driver_;
  HWND main_ = nullptr;
  HWND hidden_ = nullptr;
  HWND container_ = nullptr;
  HWND browser_ = nullptr;
};

TEST_F(WindowLifeTest, CloseRequestThenDestroyedThenStatus0) {
  struct Case {
    const char* name;
    UINT message;
    WPARAM wparam;
  };
  // SC_CLOSE is what the caption's close button and Alt+F4 send.
  const Case cases[] = {{"WM_CLOSE", WM_CLOSE, 0}, {"close button", WM_SYSCOMMAND, SC_CLOSE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    PostMessageW(main_, c.message, c.wparam, 0);
    const auto status = driver_->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0u);
    EXPECT_THAT(events({"main shell://close", "main shell://destroyed", "exit"}),
                ElementsAre("main shell://close-requested null", "main shell://destroyed null",
                            "exit requested", "exit"));
    EXPECT_EQ(driver_->err(), "");
  }
}

TEST_F(WindowLifeTest, ForgedExecMessagesFromAnotherProgramRunNothing) {
  // Any program on the desktop may post the registered messages that carry
  // a closure's address; one it makes up must run nothing (nor crash).
  start();
  const UINT container_exec = RegisterWindowMessageW(L"ShellView::ExecMsg");
  const UINT shell_exec = RegisterWindowMessageW(L"Shell::ExecMsg");
  for (const WPARAM address : {WPARAM{0}, WPARAM{0x10}, WPARAM{0x7ffe0000}, ~WPARAM{0}}) {
    PostMessageW(container_, container_exec, address, 0);
    PostMessageW(hidden_, shell_exec, address, 0);
  }
  DWORD_PTR answer = 0;
  EXPECT_NE(SendMessageTimeoutW(main_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer), 0);
  PostMessageW(main_, WM_CLOSE, 0, 0);
  EXPECT_EQ(driver_->wait(), std::optional<DWORD>(0)) << driver_->err();
}

TEST_F(WindowLifeTest, QuitMessageEndsWithStatus0AndNoCloseRequest) {
  start();
  PostThreadMessageW(GetWindowThreadProcessId(main_, nullptr), WM_QUIT, 0, 0);
  const auto status = driver_->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0u);
  EXPECT_THAT(events({"main shell://close", "exit"}), ElementsAre("exit"));
}

TEST_F(WindowLifeTest, SessionEndHidesTheWindowWithoutACloseRequest) {
  start();
  // Windows sends it to every top-level window when the user logs off;
  // Wine sends it only when its own session ends, so the test sends it.
  SendMessageTimeoutW(hidden_, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 5000, nullptr);
  const auto status = driver_->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0u);
  // The exit clean-up hid the window, which is still there.
  EXPECT_THAT(events({"main shell://close", "exit", "window"}),
              ElementsAre("exit", "window exists 1 visible 0"));
}

TEST_F(WindowLifeTest, SizesFollowTheSystemDpi) {
  struct Case {
    DWORD dpi;
    SIZE client;
    SIZE minimum;
    const char* icons;
  };
  // The icon is read before the process becomes DPI aware, at the unscaled
  // large-icon size. Wine gives threads that are not DPI aware the scaled
  // metric all the same, so its icon grows with the DPI.
  const char* const icons_at_144 =
      under_wine() ? "main icons small 48x48 big none" : "main icons small 32x32 big none";
  const Case cases[] = {{96, {1440, 960}, {1024, 720}, "main icons small 32x32 big none"},
                        {144, {2160, 1440}, {1536, 1080}, icons_at_144}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    ScopedUserValue dpi(kDesktopKey, kLogPixels, c.dpi);
    start();
    const SIZE client = client_size(main_);
    EXPECT_EQ(client.cx, c.client.cx);
    EXPECT_EQ(client.cy, c.client.cy);
    EXPECT_THAT(driver_->lines(), ::testing::Contains(c.icons));

    // Far too small: the frame stops at the minimum tracking size.
    SetWindowPos(main_, nullptr, 0, 0, 200, 150, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    MINMAXINFO limits{};
    SendMessageW(main_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    RECT outer{};
    GetWindowRect(main_, &outer);
    EXPECT_EQ(outer.right - outer.left, limits.ptMinTrackSize.x);
    EXPECT_EQ(outer.bottom - outer.top, limits.ptMinTrackSize.y);
    const SIZE smallest = client_size(main_);
    EXPECT_EQ(smallest.cx, c.minimum.cx);
    EXPECT_EQ(smallest.cy, c.minimum.cy);

    PostMessageW(main_, WM_CLOSE, 0, 0);
    EXPECT_EQ(driver_->wait(), std::optional<DWORD>(0));
  }
}

TEST_F(WindowLifeTest, ThemeFollowsTheAppColourModeWithOneEventPerChange) {
  // Dark mode needs Windows 10 build 17763 or later; Wine says Windows 7
  // unless told otherwise. (Wine has none of uxtheme's dark-mode ordinals,
  // so the registry value is all that decides here.)
  ScopedUserValue windows10(kWineDriverDefaults, L"Version", std::wstring(L"win10"));
  ScopedUserValue light(kPersonalizeKey, kAppsUseLightTheme, 1);
  start();
  light.set(0);
  const std::wstring area = L"ImmersiveColorSet";
  auto settings_changed = [&] {
    SendMessageTimeoutW(main_, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(area.c_str()),
                        SMTO_NORMAL, 5000, nullptr);
  };
  settings_changed();
  settings_changed();  // nothing changed the second time
  // Another program may ask for the same through the registered message.
  light.set(1);
  PostMessageW(main_, RegisterWindowMessageA("Shell::ChangeTheme"), 0, 0);
  PostMessageW(main_, WM_CLOSE, 0, 0);
  ASSERT_EQ(driver_->wait(), std::optional<DWORD>(0));
  EXPECT_THAT(events({"main shell://theme"}), ElementsAre("main shell://theme-changed \"dark\"",
                                                          "main shell://theme-changed \"light\""));
}

TEST_F(WindowLifeTest, DpiChangeKeepsTheLogicalSize) {
  // Windows sends WM_DPICHANGED when the window moves to a monitor with
  // another DPI; Wine has one DPI for all monitors and never sends it, so
  // the driver sends it to its own window (120 DPI, its own rectangle as
  // the suggestion). Window contents follow the frame while it is dragged.
  ScopedUserValue drag_full_windows(kDesktopKey, L"DragFullWindows", std::wstring(L"1"));
  ScopedUserValue dpi(kDesktopKey, kLogPixels, 96);
  start(L"dpi");
  ASSERT_EQ(driver_->wait(), std::optional<DWORD>(0));
  // The logical 1440 x 960 at 125 %, placed with the frame at 120 DPI.
  RECT outer{0, 0, 1800, 1200};
  AdjustWindowRectExForDpi(&outer, kMainStyle, FALSE, kMainExStyle, 120);
  const std::string outer_size =
      std::to_string(outer.right - outer.left) + "x" + std::to_string(outer.bottom - outer.top);
  const std::vector<std::string> seen = events({"main shell://scale", "outer"});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(
      seen[0],
      R"(main shell://scale-change {"scaleFactor":1.25,"size":{"width":1800,"height":1200}})");
  EXPECT_THAT(seen[1], ::testing::StartsWith("outer " + outer_size + " client "));
  // Wine keeps drawing the frame at its one DPI, so there the client area
  // is what the 96-DPI frame leaves of that outer size.
  if (!under_wine()) {
    EXPECT_THAT(seen[1], ::testing::EndsWith(" client 1800x1200"));
  }
}

TEST_F(WindowLifeTest, ContainerAndBrowserFollowTheClientArea) {
  start();
  auto fills = [&](int width, int height) {
    return eventually([&] {
      const SIZE container = client_size(container_);
      const SIZE browser = client_size(browser_);
      return container.cx == width && container.cy == height && browser.cx == width &&
             browser.cy == height;
    });
  };
  EXPECT_TRUE(fills(1440, 960));
  resize_client(1200, 800);
  EXPECT_TRUE(fills(1200, 800));
  EXPECT_TRUE(driver_->wait_for_line("main shell://resize {\"width\":1200,\"height\":800}"));

  // Minimized, the window reports 0 x 0 and the browser keeps its size.
  ShowWindow(main_, SW_MINIMIZE);
  EXPECT_TRUE(driver_->wait_for_line("main shell://resize {\"width\":0,\"height\":0}"));
  EXPECT_TRUE(fills(1200, 800));
  ShowWindow(main_, SW_RESTORE);
  resize_client(1300, 900);
  EXPECT_TRUE(fills(1300, 900));

  PostMessageW(main_, WM_CLOSE, 0, 0);
  EXPECT_EQ(driver_->wait(), std::optional<DWORD>(0));
}

TEST_F(WindowLifeTest, DragsOverTheBrowserBecomeDragEvents) {
  // OLE's own DoDragDrop, run inside the driver over its stand-in browser
  // window: the drop target registered on the container's child gets the
  // data object as Windows (and Wine) hand it over.
  start(L"drop");
  const auto status = driver_->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0u);
  // The events reach the loop through its queue, so the driver's own
  // "dragged" lines may come before the last event of each drag.
  EXPECT_THAT(events({"dragged"}), ElementsAre("dragged result 0x00040100 effect 1",
                                               "dragged result 0x00040101 effect 0"))
      << "DRAGDROP_S_DROP with DROPEFFECT_COPY, then DRAGDROP_S_CANCEL";
  const std::vector<std::string> drags = events({"main shell://drag"});
  ASSERT_GE(drags.size(), 4u);
  const std::string paths =
      R"("paths":["C:\\quilmar-drop\\first file.txt","C:\\quilmar-drop\\second.txt"])";
  const std::string position = R"("position":{"x":30.0,"y":40.0})";
  EXPECT_EQ(drags.front(), "main shell://drag-enter {" + paths + "," + position + "}");
  std::vector<std::string> kinds;
  for (const auto& line : drags) {
    const std::string kind = line.substr(0, line.find(' ', 5));
    if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
  }
  EXPECT_THAT(kinds, ElementsAre("main shell://drag-enter", "main shell://drag-over",
                                 "main shell://drag-drop", "main shell://drag-enter",
                                 "main shell://drag-over", "main shell://drag-leave"));
  for (const auto& line : drags) {
    if (line.starts_with("main shell://drag-over")) {
      EXPECT_EQ(line, "main shell://drag-over {" + position + "}");
    }
    if (line.starts_with("main shell://drag-drop")) {
      EXPECT_EQ(line, "main shell://drag-drop {" + paths + "," + position + "}");
    }
  }
  // The text carries no files: an enter with an empty list, the copy cursor
  // all the same, and a leave when the drag is cancelled.
  EXPECT_THAT(drags,
              ::testing::Contains("main shell://drag-enter {\"paths\":[]," + position + "}"));
  EXPECT_THAT(drags, ::testing::Contains("main shell://drag-leave null"));
}

}  // namespace
}  // namespace quilmar::shell::win32
