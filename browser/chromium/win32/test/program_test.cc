// The real quilmar.exe with the stand-in browser as its WebView2 runtime
// (named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER): the engine starts it,
// speaks the protocol with it both ways, makes its window a child of the
// web view's container that follows the window's size, the window stays
// responsive while a slow browser starts, and the browser ends when the
// program is killed or closed. With the runtime and Edge registered as the
// updater registers them, Edge serves on a profile of its own when the
// runtime's browser stays silent, and an Edge that refuses too leads to the
// missing-runtime dialog.
#include <windows.h>

#include <commctrl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ole2.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "base/win32/com_object.h"
#include "base/win32/text.h"
#include "browser/chromium/chromium_process.h"
#include "browser/chromium/win32/runtime_search.h"
#include "browser/chromium/win32/test/runtime_registrations.h"
#include "browser/chromium/win32/win32_embedder.h"
#include "browser/profile_folder.h"
#include "browser/webview_host.h"
#include "browser/win32/container_window.h"
#include "browser/win32/drop_shield.h"
#include "browser/win32/missing_runtime_dialog.h"

namespace quilmar::browser::chromium::win32 {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr wchar_t kShellWindowClass[] = L"Shell Window";
constexpr auto kTimeout = 30s;

bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = kTimeout) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::wstring wide(std::string_view text) { return base::win32::utf8_to_utf16(text); }

// quilmar.exe in an environment of its own, its output into a file.
class Program {
 public:
  Program(const std::filesystem::path& folder,
          const std::vector<std::pair<std::wstring, std::wstring>>& environment) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    output_ = folder / "output.txt";
    HANDLE out = CreateFileW(output_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    std::wstring block;
    wchar_t* current = GetEnvironmentStringsW();
    for (const wchar_t* p = current; *p != L'\0'; p += wcslen(p) + 1) {
      const std::wstring entry(p);
      bool replaced = false;
      for (const auto& [name, value] : environment) {
        replaced = replaced || entry.starts_with(name + L"=");
      }
      if (!replaced) block += entry + L'\0';
    }
    FreeEnvironmentStringsW(current);
    for (const auto& [name, value] : environment) block += name + L"=" + value + L'\0';
    block += L'\0';
    std::wstring command = L"\"" + wide(QUILMAR_EXE) + L"\"";
    PROCESS_INFORMATION info{};
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                              CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info);
    CloseHandle(out);
    if (started_) {
      process_ = info.hProcess;
      id_ = info.dwProcessId;
      CloseHandle(info.hThread);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (process_ == nullptr) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
  }

  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] DWORD id() const { return id_; }
  void kill() { TerminateProcess(process_, 9); }
  std::optional<DWORD> wait(std::chrono::milliseconds limit = kTimeout) {
    if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD status = 0;
    GetExitCodeProcess(process_, &status);
    return status;
  }
  [[nodiscard]] std::string output() const {
    std::ifstream in(output_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  bool started_ = false;
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
  std::filesystem::path output_;
};

// Something to drag: each format's bytes, handed out as global memory.
class DraggedData final : public base::win32::ComObject<IDataObject> {
 public:
  explicit DraggedData(std::vector<std::pair<CLIPFORMAT, std::string>> formats)
      : formats_(std::move(formats)) {}

  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    const std::string* bytes = find(format);
    if (bytes == nullptr) return DV_E_FORMATETC;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes->size());
    std::memcpy(GlobalLock(memory), bytes->data(), bytes->size());
    GlobalUnlock(memory);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    return find(format) != nullptr ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }

 private:
  const std::string* find(const FORMATETC* format) const {
    if (format == nullptr || (format->tymed & TYMED_HGLOBAL) == 0) return nullptr;
    for (const auto& [type, bytes] : formats_) {
      if (type == format->cfFormat) return &bytes;
    }
    return nullptr;
  }

  std::vector<std::pair<CLIPFORMAT, std::string>> formats_;
};

// A wide string's bytes with its terminator (or terminators).
std::string bytes_of(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.c_str()),
                     (text.size() + 1) * sizeof(wchar_t));
}

// A file list (CF_HDROP).
DraggedData* dragged_files() {
  DROPFILES header{};
  header.pFiles = sizeof(header);
  header.fWide = TRUE;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof(header));
  bytes += bytes_of(std::wstring(L"C:\\dropped.txt") + L'\0');
  return new DraggedData({{CF_HDROP, bytes}});
}

// Selected text, as a text editor offers it.
DraggedData* dragged_text() {
  return new DraggedData({{CF_UNICODETEXT, bytes_of(L"text from another program")}});
}

// A link, as a browser offers one dragged from its page.
DraggedData* dragged_link() {
  const std::wstring link = L"https://example.invalid/away";
  const auto url = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_INETURLW));
  return new DraggedData({{url, bytes_of(link)}, {CF_UNICODETEXT, bytes_of(link)}});
}

// Keeps the drag going for a few of OLE's checks, then drops.
class DropSoon final : public base::win32::ComObject<IDropSource> {
 public:
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL, DWORD) override {
    return ++checks_ < 4 ? S_OK : DRAGDROP_S_DROP;
  }
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

 private:
  int checks_ = 0;
};

// The pointer as the user moves it: through the system's input, which the
// whole desktop sees (SetCursorPos would pass by the program's watch).
void send_pointer(POINT at, DWORD buttons = 0) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  input.mi.dx = static_cast<LONG>((at.x * 65536LL + width / 2) / width);
  input.mi.dy = static_cast<LONG>((at.y * 65536LL + height / 2) / height);
  input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | buttons;
  SendInput(1, &input, sizeof(input));
  // Under Wine a pointer position from the display may still come in
  // after the first moves; each step waits until the pointer is there.
  POINT now{};
  eventually(
      [&] {
        return GetCursorPos(&now) && std::abs(now.x - at.x) <= 1 && std::abs(now.y - at.y) <= 1;
      },
      2s);
}

DWORD process_of(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process;
}

HWND find_top_level(DWORD process, const wchar_t* class_name) {
  struct Search {
    DWORD process;
    const wchar_t* class_name;
    HWND found = nullptr;
  } search{process, class_name};
  EnumWindows(
      [](HWND window, LPARAM raw) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(raw);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (owner != s.process || wcscmp(name, s.class_name) != 0) return TRUE;
        s.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

SIZE client_size(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return {r.right, r.bottom};
}

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // Each line starts with the stand-in's process id.
    lines.push_back(line.substr(line.find(' ') + 1));
  }
  return lines;
}

class ProgramTest : public ::testing::Test {
 protected:
  // Starts quilmar.exe with the stand-in as its runtime and waits until the
  // stand-in's frame sits in the container.
  void start(const std::string& mode,
             std::vector<std::pair<std::wstring, std::wstring>> environment = {}) {
    folder_ = std::filesystem::temp_directory_path() / ("quilmar-program-" + mode);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "runtime");
    std::filesystem::copy_file(wide(QUILMAR_STAND_IN), folder_ / "runtime" / "msedgewebview2.exe");
    std::ofstream(folder_ / "runtime" / "msedgewebview2.exe.mode") << mode << "\n";
    log_ = folder_ / "log.txt";
    environment.emplace_back(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                             (folder_ / "runtime").wstring());
    environment.emplace_back(L"QUILMAR_STAND_IN_LOG", log_.wstring());
    environment_ = environment;
    program_ = std::make_unique<Program>(folder_, environment);
    ASSERT_TRUE(program_->started());
    ASSERT_TRUE(eventually([&] {
      main_ = find_top_level(program_->id(), kShellWindowClass);
      return main_ != nullptr && IsWindowVisible(main_);
    })) << program_->output();
    ASSERT_TRUE(eventually([&] {
      container_ = FindWindowExW(main_, nullptr, browser::win32::kContainerClassName, nullptr);
      return container_ != nullptr;
    })) << program_->output();
    ASSERT_TRUE(eventually([&] {
      frame_ = FindWindowExW(container_, nullptr, kBrowserFrameClass, nullptr);
      return frame_ != nullptr && IsWindowVisible(frame_);
    })) << program_->output();
    GetWindowThreadProcessId(frame_, &browser_id_);
  }
  std::vector<std::string> log() const { return lines_of(log_); }
  bool logged(const std::string& line) const {
    return eventually([&] {
      for (const auto& l : log()) {
        if (l == line) return true;
      }
      return false;
    });
  }
  // How many of the stand-ins' lines start with `start` ("started": how
  // many browsers were started).
  int count_logged(std::string_view start) const {
    int count = 0;
    for (const auto& line : log()) count += line.starts_with(start) ? 1 : 0;
    return count;
  }
  // Waits until the web view's last sizing at its creation, which is
  // asynchronous, has reached the browser's window: a user acts on a page
  // long after that.
  void settle() {
    ASSERT_TRUE(eventually([&] { return client_size(frame_).cx == client_size(container_).cx; }));
    std::this_thread::sleep_for(500ms);
  }
  bool logged_with(const std::string& start) const {
    return eventually([&] {
      for (const auto& l : log()) {
        if (l.starts_with(start)) return true;
      }
      return false;
    });
  }
  void resize_client(int width, int height) {
    RECT outer{0, 0, width, height};
    AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongW(main_, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(main_, GWL_EXSTYLE)));
    SetWindowPos(main_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  bool browser_ended(std::chrono::milliseconds within) const {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, browser_id_);
    if (process == nullptr) return true;
    const bool ended = WaitForSingleObject(process, static_cast<DWORD>(within.count())) == 0;
    CloseHandle(process);
    return ended;
  }

  std::filesystem::path folder_;
  std::filesystem::path log_;
  std::vector<std::pair<std::wstring, std::wstring>> environment_;
  std::unique_ptr<Program> program_;
  HWND main_ = nullptr;
  HWND container_ = nullptr;
  HWND frame_ = nullptr;
  DWORD browser_id_ = 0;
};

TEST_F(ProgramTest, TheRuntimesWindowFillsTheContainerAndEndsWithTheProgram) {
  // "linger": the stand-in stays when its pipe breaks, so only the job can
  // end it.
  start("linger");
  EXPECT_NE(browser_id_, program_->id());

  // A child without caption, frame or taskbar button, at the window's size.
  const auto style = static_cast<DWORD>(GetWindowLongW(frame_, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongW(frame_, GWL_EXSTYLE));
  EXPECT_EQ(GetParent(frame_), container_);
  EXPECT_NE(style & WS_CHILD, 0u);
  EXPECT_EQ(style & (WS_CAPTION | WS_THICKFRAME | WS_POPUP), 0u);
  EXPECT_EQ(ex_style & WS_EX_APPWINDOW, 0u);
  auto fills = [&](int width, int height) {
    return eventually([&] {
      const SIZE main = client_size(main_);
      const SIZE container = client_size(container_);
      const SIZE frame = client_size(frame_);
      return main.cx == width && main.cy == height && container.cx == width &&
             container.cy == height && frame.cx == width && frame.cy == height;
    });
  };
  EXPECT_TRUE(fills(1440, 960));
  // Once the web view is made: a size that changes while it is being made
  // reaches the browser only through the creation's last step.
  ASSERT_TRUE(logged("command Page.navigate in session"));
  resize_client(1200, 800);
  EXPECT_TRUE(fills(1200, 800)) << "main " << client_size(main_).cx << "x" << client_size(main_).cy
                                << " container " << client_size(container_).cx << "x"
                                << client_size(container_).cy << " browser "
                                << client_size(frame_).cx << "x" << client_size(frame_).cy;
  // It never showed as a window of its own, and the web view's focus went
  // to it; the page is told it has the focus, as the window is never
  // activated itself.
  EXPECT_THAT(log(), Not(Contains("visible as a top-level")));
  EXPECT_TRUE(logged("focused"));
  EXPECT_TRUE(logged("command Emulation.setFocusEmulationEnabled in session true"));

  // Files dragged from this process over the browser's window end at the
  // program's drop target, which takes them as a copy (the page gets
  // nothing).
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  POINT point{30, 40};
  ClientToScreen(frame_, &point);
  SetCursorPos(point.x, point.y);
  auto* data = dragged_files();
  auto* source = new DropSoon();
  DWORD effect = DROPEFFECT_NONE;
  EXPECT_EQ(DoDragDrop(data, source, DROPEFFECT_COPY, &effect), DRAGDROP_S_DROP);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  data->Release();
  source->Release();
  OleUninitialize();

  program_->kill();
  ASSERT_TRUE(program_->wait().has_value());
  EXPECT_TRUE(browser_ended(10s));
}

TEST_F(ProgramTest, DragsFromOtherProgramsNeverReachThePage) {
  // "drop-target": the stand-in takes drops on its own frame, as the real
  // browser does, answering with a move where the program answers with a
  // copy. This test is the other program: it presses the button away from
  // the window, moves over the page with it held, and runs OLE's drag.
  start("drop-target");
  ASSERT_TRUE(logged("drop target registered"));
  // The program watches the pointer once the web view takes drops.
  ASSERT_TRUE(eventually([&] {
    return FindWindowExW(container_, nullptr, browser::win32::kDropShieldClassName, nullptr) !=
           nullptr;
  })) << program_->output()
      << [&] {
           std::string out;
           for (HWND w = GetWindow(container_, GW_CHILD); w != nullptr;
                w = GetWindow(w, GW_HWNDNEXT)) {
             wchar_t name[64] = {};
             GetClassNameW(w, name, 64);
             out += " child:" + base::win32::utf16_to_utf8(name);
           }
           return out;
         }();
  SetWindowPos(main_, nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  const POINT away{100, 100};
  POINT over_page{30, 40};
  ASSERT_TRUE(eventually([&] {
    RECT area{};
    GetWindowRect(main_, &area);
    over_page = {30, 40};
    ClientToScreen(frame_, &over_page);
    return area.left == 300 && area.top == 200 &&
           process_of(WindowFromPoint(away)) != program_->id();
  }));
  const POINT elsewhere_on_page{over_page.x + 200, over_page.y + 100};
  auto under = [](POINT at) { return process_of(WindowFromPoint(at)); };
  ASSERT_EQ(under(over_page), browser_id_);
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));

  // Whose window was under the pointer when OLE's drag began, and
  // DoDragDrop's effect: the answer of the target the drag ended at.
  struct Dragged {
    DWORD under = 0;
    DWORD effect = DROPEFFECT_NONE;
  };
  auto drag = [&](POINT from, DraggedData* data) {
    send_pointer(from);
    send_pointer(from, MOUSEEVENTF_LEFTDOWN);
    send_pointer({(from.x + over_page.x) / 2, (from.y + over_page.y) / 2});
    send_pointer(over_page);
    Dragged dragged;
    // The program sees the pointer through its own queue: a moment passes.
    eventually([&] { return under(over_page) == program_->id(); }, 2s);
    dragged.under = under(over_page);
    auto* source = new DropSoon();
    EXPECT_EQ(DoDragDrop(data, source, DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK,
                         &dragged.effect),
              DRAGDROP_S_DROP);
    source->Release();
    data->Release();
    send_pointer(over_page, MOUSEEVENTF_LEFTUP);
    return dragged;
  };

  struct Case {
    const char* name;
    DraggedData* (*data)();
  };
  for (const Case& c :
       {Case{"text", dragged_text}, Case{"a link", dragged_link}, Case{"files", dragged_files}}) {
    const Dragged dragged = drag(away, c.data());
    EXPECT_EQ(dragged.under, program_->id()) << c.name << ": laid over the page";
    EXPECT_EQ(dragged.effect, static_cast<DWORD>(DROPEFFECT_COPY))
        << c.name << ": the program's target answered, not the page's";
    // The page has the pointer again once the drag is over.
    EXPECT_TRUE(eventually([&] { return under(elsewhere_on_page) == browser_id_; }, 5s)) << c.name;
  }
  EXPECT_THAT(log(), Not(Contains("page got a drop")));

  // A drag that starts in the page is the page's own, and the stand-in
  // shows that a drop that gets through lands there.
  const Dragged own = drag(elsewhere_on_page, dragged_text());
  EXPECT_EQ(own.under, browser_id_);
  EXPECT_EQ(own.effect, static_cast<DWORD>(DROPEFFECT_MOVE));
  EXPECT_TRUE(logged("page got a drop"));
  OleUninitialize();

  PostMessageW(main_, WM_CLOSE, 0, 0);
  EXPECT_EQ(program_->wait(), std::optional<DWORD>(0));
}

TEST_F(ProgramTest, WhileTheBrowserStartsTheWindowAnswersAndCloses) {
  // "late": the runtime's browser reads nothing for its first 6 s, its
  // window already in ours; the program waits for its first answer. All
  // of what follows happens before the browser has read a single command.
  start("late");
  ASSERT_THAT(log(), Not(Contains("reading")));
  // Sent and posted messages are both served meanwhile: the window answers,
  // and is minimised when asked to.
  DWORD_PTR answer = 0;
  EXPECT_NE(SendMessageTimeoutW(main_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 300, &answer), 0);
  PostMessageW(main_, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(eventually([&] { return IsIconic(main_) != FALSE; }, 5s));
  // Closed meanwhile: the program ends with 0 and nothing to say, and ends
  // the browser that was starting.
  PostMessageW(main_, WM_CLOSE, 0, 0);
  EXPECT_EQ(program_->wait(), std::optional<DWORD>(0)) << program_->output();
  EXPECT_TRUE(browser_ended(10s));
  EXPECT_THAT(log(), Not(Contains("reading")));
  EXPECT_EQ(program_->output(), "");
}

// The top-level windows of the browser's process now: visible ones, by
// title, with whether they sit on the desktop.
std::vector<std::pair<std::string, bool>> visible_windows_of(DWORD process) {
  struct Search {
    DWORD process;
    std::vector<std::pair<std::string, bool>> found;
  } search{process, {}};
  EnumWindows(
      [](HWND window, LPARAM raw) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(raw);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != s.process || IsWindowVisible(window) == FALSE) return TRUE;
        wchar_t title[128] = {};
        GetWindowTextW(window, title, 128);
        s.found.emplace_back(base::win32::utf16_to_utf8(title),
                             GetAncestor(window, GA_PARENT) == GetDesktopWindow());
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

TEST_F(ProgramTest, TheBrowsersOwnWindowsNeverShowAndItsPopUpsStay) {
  // Developer tools opened from the context menu's Inspect, which nothing
  // can take away; then a new browser window (a link with a target, a
  // middle click) with a pop-up menu of the page's window.
  start("devtools");
  ASSERT_TRUE(logged("developer tools opened")) << program_->output();
  EXPECT_TRUE(logged("developer tools closed")) << program_->output();
  PostMessageW(frame_, WM_APP + 4, 0, 0);
  ASSERT_TRUE(logged("new window opened"));
  EXPECT_TRUE(logged("Stand-in browser - new window closed")) << program_->output();
  // Shown by the browser meanwhile: seen nowhere.
  std::this_thread::sleep_for(500ms);
  for (const auto& line : log()) {
    // "child …" is the frame inside ours, "menu" the pop-up.
    EXPECT_FALSE(line.ends_with(" visible") && !line.starts_with("child ") &&
                 line != "menu visible")
        << line;
  }
  // The menu stays on the desktop where the browser put it; the frame
  // stays in ours.
  EXPECT_THAT(visible_windows_of(browser_id_),
              Contains(std::pair<std::string, bool>("menu", true)));
  EXPECT_EQ(GetParent(frame_), container_);
  EXPECT_TRUE(IsWindowVisible(frame_));
  EXPECT_THAT(program_->output(), Not(HasSubstr("lost")));
}

TEST_F(ProgramTest, FullScreenCoversTheMonitorAndComesBack) {
  start("plain");
  ASSERT_TRUE(logged("command Page.navigate in session"));
  ASSERT_NO_FATAL_FAILURE(settle());
  RECT before{};
  GetWindowRect(main_, &before);
  const LONG style = GetWindowLongW(main_, GWL_STYLE);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(main_, MONITOR_DEFAULTTONEAREST), &monitor);
  auto screen_rect = [](HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return r;
  };
  auto same = [](const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; };

  // The page asks for full screen: the browser puts its window over the
  // monitor in screen coordinates; the page must cover the monitor exactly.
  PostMessageW(frame_, WM_APP + 2, 0, 0);
  ASSERT_TRUE(logged("full screen entered"));
  EXPECT_TRUE(eventually([&] {
    return same(screen_rect(main_), monitor.rcMonitor) &&
           same(screen_rect(frame_), monitor.rcMonitor);
  })) << "frame at "
      << screen_rect(frame_).left << "," << screen_rect(frame_).top;
  EXPECT_EQ(GetWindowLongW(main_, GWL_STYLE) & WS_CAPTION, 0);

  // The shell's own sizing of the web view follows asynchronously; a user
  // presses Escape long after it has settled.
  std::this_thread::sleep_for(500ms);
  // Escape: the browser puts its window back where it was on the screen;
  // our window comes back, and the page fills it again.
  PostMessageW(frame_, WM_APP + 3, 0, 0);
  ASSERT_TRUE(logged("full screen left"));
  EXPECT_TRUE(eventually([&] {
    const RECT container = screen_rect(container_);
    return same(screen_rect(main_), before) && same(screen_rect(frame_), container) &&
           client_size(frame_).cx == client_size(main_).cx;
  })) << "frame at "
      << screen_rect(frame_).left << "," << screen_rect(frame_).top;
  EXPECT_EQ(GetWindowLongW(main_, GWL_STYLE), style);
  EXPECT_EQ(GetParent(frame_), container_);
}

TEST_F(ProgramTest, TheBrowsersOwnCaptionLiesOutsideTheContainer) {
  // "caption": the browser draws a 32-pixel caption at the top of its
  // window; only the page's viewport may show, filling the container.
  start("caption");
  ASSERT_TRUE(logged("command Page.navigate in session"));
  auto viewport_fills = [&] {
    RECT container{};
    RECT frame{};
    GetWindowRect(container_, &container);
    GetWindowRect(frame_, &frame);
    return frame.left == container.left && frame.right == container.right &&
           frame.top == container.top - 32 && frame.bottom == container.bottom;
  };
  auto where = [&] {
    RECT container{};
    RECT frame{};
    GetWindowRect(container_, &container);
    GetWindowRect(frame_, &frame);
    std::ostringstream text;
    text << "container " << container.left << "," << container.top << " " << container.right << ","
         << container.bottom << " frame " << frame.left << "," << frame.top << " " << frame.right
         << "," << frame.bottom;
    return text.str();
  };
  EXPECT_TRUE(eventually(viewport_fills)) << where();
  resize_client(1200, 800);
  EXPECT_TRUE(eventually([&] { return client_size(container_).cx == 1200 && viewport_fills(); }))
      << where();
}

TEST_F(ProgramTest, AChangeOfScaleReachesTheBrowserWhenThePixelsStay) {
  // The browser reads its monitor's scale again only when its window's
  // size in pixels changes; a DPI change that keeps our window's pixels
  // (maximized, full screen) changes nothing of the sort by itself.
  start("plain");
  ASSERT_TRUE(logged("command Page.navigate in session"));
  ASSERT_NO_FATAL_FAILURE(settle());
  const SIZE container = client_size(container_);
  const std::string same =
      "child " + std::to_string(container.cx) + "x" + std::to_string(container.cy) + " visible";
  const std::string smaller =
      "child " + std::to_string(container.cx) + "x" + std::to_string(container.cy - 1) + " visible";
  // What Windows sends the container after its parent's WM_DPICHANGED.
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(container_, WM_DPICHANGED_AFTERPARENT, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer);
  EXPECT_TRUE(logged(smaller)) << program_->output();
  EXPECT_TRUE(eventually([&] {
    const auto lines = log();
    auto last = std::find_if(lines.rbegin(), lines.rend(),
                             [](const std::string& line) { return line.starts_with("child "); });
    return last != lines.rend() && *last == same;
  }));
  EXPECT_EQ(client_size(frame_).cx, container.cx);
  EXPECT_EQ(client_size(frame_).cy, container.cy);
}

TEST_F(ProgramTest, ThePageClosedByTheBrowserComesBack) {
  // Ctrl+W where the page cannot refuse it: the browser closes its window
  // and the page; the play page comes back in a new one.
  start("plain");
  ASSERT_TRUE(logged("command Page.navigate in session"));
  const HWND first = frame_;
  PostMessageW(frame_, WM_APP + 5, 0, 0);
  ASSERT_TRUE(logged("frame closed"));
  EXPECT_TRUE(eventually([&] { return count_logged("started") == 2; })) << program_->output();
  EXPECT_TRUE(eventually([&] {
    HWND frame = FindWindowExW(container_, nullptr, kBrowserFrameClass, nullptr);
    return frame != nullptr && frame != first && IsWindowVisible(frame);
  })) << program_->output();
  EXPECT_TRUE(eventually([&] { return count_logged("command Page.navigate in session") == 2; }));
  EXPECT_FALSE(program_->wait(200ms).has_value());
}

TEST_F(ProgramTest, ASecondStartRaisesTheRunningWindowAndEnds) {
  start("plain");
  ShowWindow(main_, SW_MINIMIZE);
  ASSERT_TRUE(eventually([&] { return IsIconic(main_) != FALSE; }));

  // The same user and profile: the running client comes to the front and
  // the second start ends at once, before any browser of its own could
  // hand its command line to the running one (which would open a window).
  std::filesystem::create_directories(folder_ / "second");
  Program second(folder_ / "second", environment_);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(), std::optional<DWORD>(0)) << second.output();
  EXPECT_TRUE(eventually([&] { return IsIconic(main_) == FALSE; }));
  EXPECT_TRUE(eventually([&] { return GetForegroundWindow() == main_; }));
  EXPECT_EQ(count_logged("started"), 1);
  EXPECT_THAT(log(), Not(Contains("opened a window for a second start")));

  // Another profile is another client.
  auto other = environment_;
  other.emplace_back(L"WEBVIEW2_USER_DATA_FOLDER", (folder_ / "other profile").wstring());
  std::filesystem::create_directories(folder_ / "third");
  Program third(folder_ / "third", other);
  ASSERT_TRUE(third.started());
  EXPECT_TRUE(eventually([&] {
    const HWND window = find_top_level(third.id(), kShellWindowClass);
    return window != nullptr && IsWindowVisible(window);
  })) << third.output();
  EXPECT_FALSE(third.wait(500ms).has_value());
}

TEST_F(ProgramTest, AtLogOffTheBrowsersEndIsNoLossAndItIsToldToClose) {
  constexpr wchar_t kEventTarget[] = L"Shell Thread Event Target";
  auto send = [](HWND window, UINT message, WPARAM wparam) {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, message, wparam, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000,
                        &answer);
    return answer;
  };

  // The system asks; the browser, asked the same, ends first: no restart.
  start("plain");
  ASSERT_TRUE(logged("command Page.navigate in session"));
  HWND target = find_top_level(program_->id(), kEventTarget);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(send(target, WM_QUERYENDSESSION, 0), static_cast<DWORD_PTR>(TRUE));
  HANDLE browser = OpenProcess(PROCESS_TERMINATE, FALSE, browser_id_);
  TerminateProcess(browser, 1);
  CloseHandle(browser);
  std::this_thread::sleep_for(1500ms);  // three times the first restart's pause
  EXPECT_EQ(count_logged("started"), 1);
  send(target, WM_ENDSESSION, TRUE);
  EXPECT_EQ(program_->wait(), std::optional<DWORD>(0)) << program_->output();
  EXPECT_EQ(count_logged("started"), 1);

  // Once the session ends, Browser.close is in the pipe when the message
  // returns: the browser reads it even when we are ended at once, and is
  // not ended with us.
  start("linger");
  ASSERT_TRUE(logged("command Page.navigate in session"));
  target = find_top_level(program_->id(), kEventTarget);
  ASSERT_NE(target, nullptr);
  send(target, WM_QUERYENDSESSION, 0);
  send(target, WM_ENDSESSION, TRUE);
  program_->kill();
  EXPECT_TRUE(logged("command Browser.close")) << program_->output();
  EXPECT_TRUE(logged("closing"));
}

TEST_F(ProgramTest, TheProtocolFlowsBothWays) {
  // %LOCALAPPDATA%\xyz.quilmar.client, as this process finds it too.
  const auto profile = browser::profile_folder("xyz.quilmar.client");
  ASSERT_TRUE(profile.ok());
  std::filesystem::remove_all(wide(*profile));
  start("close-page", {{L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                        L"--quilmar-extra=\"a b\" --disable-features=UsersOwn --second"}});

  // Commands went to the browser, the page's window.close() came back as
  // an event, and the engine answered it by closing the page.
  ASSERT_TRUE(logged("command Target.closeTarget")) << program_->output();
  const auto lines = log();
  for (const char* command :
       {"command Target.setDiscoverTargets", "command Target.getTargets",
        "command Target.attachToTarget", "command Runtime.addBinding in session",
        "command Page.addScriptToEvaluateOnNewDocument in session",
        "command Page.navigate in session"}) {
    EXPECT_THAT(lines, Contains(command));
  }
  // The program's hosts are served by its own loopback server, not by
  // interception; the server answers a page's request for a missing asset.
  EXPECT_THAT(lines, Not(Contains("command Fetch.enable in session")));
  ASSERT_TRUE(logged_with("program host answered: ")) << program_->output();
  EXPECT_THAT(log(), Contains(HasSubstr("program host answered: HTTP/1.1 500 ")));
  EXPECT_THAT(log(), Contains(HasSubstr("asset not found")));
  // A bridge call with the key of the engine's script, as the page's
  // invoke() sends it, is refused by the grant table.
  ASSERT_TRUE(logged_with("bridge answered: ")) << program_->output();
  EXPECT_THAT(log(), Contains("bridge answered: HTTP/1.1 200 OK / "
                              "\"Command plugin:app|version not allowed by ACL\""));

  // Started with the pipe, the switches every browser gets and the
  // profile beneath the local application-data folder.
  ASSERT_FALSE(lines.empty());
  const std::string& started = lines.front();
  for (const char* argument :
       {" --remote-debugging-pipe", " --no-first-run", " --disable-background-networking",
        " --app=data:text/html,", " --host-resolver-rules=MAP shell.localhost 127.",
        " --ip-address-space-overrides=127."}) {
    EXPECT_THAT(started, HasSubstr(argument));
  }
  // One list of disabled features (Chromium keeps only the last switch):
  // the web view's, the occlusion tracker and the user's.
  const auto first = started.find(" --disable-features=");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(started.find(" --disable-features=", first + 1), std::string::npos);
  const std::string features = started.substr(first, started.find(' ', first + 1) - first);
  for (const char* feature :
       {"msWebOOUI", "msSmartScreenProtection", "CalculateNativeWinOcclusion", "UsersOwn"}) {
    EXPECT_THAT(features, HasSubstr(feature));
  }
  // The variable's arguments come last, split as the user wrote them.
  EXPECT_THAT(started,
              ::testing::EndsWith(" --remote-debugging-pipe --quilmar-extra=a b --second"));
  const std::string data_dir = " --user-data-dir=" + *profile + "\\EBWebView ";
  EXPECT_THAT(started, HasSubstr(data_dir));
  EXPECT_TRUE(std::filesystem::is_directory(wide(*profile + "/EBWebView")));

  PostMessageW(main_, WM_CLOSE, 0, 0);
  EXPECT_EQ(program_->wait(), std::optional<DWORD>(0)) << program_->output();
  EXPECT_TRUE(browser_ended(10s));
  std::filesystem::remove_all(wide(*profile));
}

// The runtime and Edge as the updater registers them (no fixed folder,
// which admits no fallback): the runtime's browser never answers, and Edge
// is what the case says.
TEST_F(ProgramTest, EdgeServesOnItsOwnProfileAndARefusalShowsTheMissingRuntimeDialog) {
  struct Case {
    const char* name;
    std::string edge_mode;
  };
  // "exit": a policy that forbids remote debugging ends Edge at once.
  const Case refusals[] = {{"Edge ends at once", "exit"}, {"Edge never answers", "silent"}};
  const auto folder = std::filesystem::temp_directory_path() / "quilmar-program-edge";
  const std::string profile = base::win32::utf16_to_utf8((folder / "profile").wstring());
  auto start_with_edge = [&](const std::string& edge_mode, Registrations& registrations) {
    folder_ = folder;
    std::filesystem::remove_all(folder_);
    const auto runtime = folder_ / "EdgeWebView" / "Application";
    const auto edge = folder_ / "Edge" / "Application";
    std::filesystem::create_directories(runtime / "120.0.1.0");
    std::filesystem::create_directories(edge);
    std::filesystem::copy_file(wide(QUILMAR_STAND_IN),
                               runtime / "120.0.1.0" / "msedgewebview2.exe");
    std::ofstream(runtime / "120.0.1.0" / "msedgewebview2.exe.mode") << "silent\n";
    std::filesystem::copy_file(wide(QUILMAR_STAND_IN), edge / "msedge.exe");
    std::ofstream(edge / "msedge.exe.mode") << edge_mode << "\n";
    registrations.add(kChannels[0].runtime_id, "120.0.1.0", runtime);
    registrations.add(kEdgeStableId, "120.0.1.0", edge);
    log_ = folder_ / "log.txt";
    program_ = std::make_unique<Program>(
        folder_, std::vector<std::pair<std::wstring, std::wstring>>{
                     {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L""},
                     {L"WEBVIEW2_USER_DATA_FOLDER", base::win32::utf8_to_utf16(profile)},
                     {L"QUILMAR_STAND_IN_LOG", log_.wstring()}});
    ASSERT_TRUE(program_->started());
  };
  // Each browser started: its process id and its arguments, each after a
  // space.
  auto browsers = [&] {
    std::ifstream in(log_);
    std::vector<std::pair<DWORD, std::string>> out;
    for (std::string line; std::getline(in, line);) {
      const auto space = line.find(' ');
      if (line.compare(space + 1, 8, "started ") == 0) {
        out.emplace_back(std::stoul(line.substr(0, space)), line.substr(space + 8));
      }
    }
    return out;
  };
  auto ended = [](DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return true;
    const bool gone = WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return gone;
  };

  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    Registrations registrations;
    start_with_edge(c.edge_mode, registrations);
    // The same dialog as for a missing runtime, once both have refused.
    HWND dialog = nullptr;
    ASSERT_TRUE(eventually([&] {
      dialog = find_top_level(program_->id(), L"#32770");
      return dialog != nullptr && IsWindowVisible(dialog);
    })) << program_->output();
    wchar_t title[32] = {};
    GetWindowTextW(dialog, title, 32);
    EXPECT_EQ(std::wstring(title), wide(browser::win32::kMissingRuntimeTitle));
    // Its OK button, as the user would press it (Windows draws a task
    // dialog's buttons itself: no child window to click).
    PostMessageW(dialog, TDM_CLICK_BUTTON, IDOK, 0);
    EXPECT_EQ(program_->wait(), std::optional<DWORD>(101)) << program_->output();
    EXPECT_THAT(program_->output(), HasSubstr(std::string(browser::kMissingRuntimeText) + ": " +
                                              std::string(kPipeRefusedText) + "\n"));
    const auto started = browsers();
    EXPECT_EQ(started.size(), 2u);
    for (const auto& [pid, arguments] : started) EXPECT_TRUE(ended(pid)) << arguments;
  }

  // Edge that answers serves, on a profile folder of its own beside the
  // runtime's.
  Registrations registrations;
  start_with_edge("plain", registrations);
  ASSERT_TRUE(eventually([&] {
    main_ = find_top_level(program_->id(), kShellWindowClass);
    container_ = main_ == nullptr
                     ? nullptr
                     : FindWindowExW(main_, nullptr, browser::win32::kContainerClassName, nullptr);
    frame_ = container_ == nullptr
                 ? nullptr
                 : FindWindowExW(container_, nullptr, kBrowserFrameClass, nullptr);
    return frame_ != nullptr && IsWindowVisible(frame_);
  })) << program_->output();
  GetWindowThreadProcessId(frame_, &browser_id_);
  const auto started = browsers();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_THAT(started[0].second, HasSubstr(" --user-data-dir=" + profile + "\\EBWebView "));
  EXPECT_EQ(started[1].first, browser_id_);
  EXPECT_THAT(started[1].second, HasSubstr(" --user-data-dir=" + profile + "\\EdgeFallback "));
  EXPECT_THAT(started[1].second, Not(HasSubstr("EBWebView")));
  // Otherwise the same command line.
  EXPECT_THAT(started[1].second, HasSubstr(" --remote-debugging-pipe"));
  EXPECT_THAT(started[1].second, HasSubstr("CalculateNativeWinOcclusion"));
  EXPECT_TRUE(ended(started[0].first));
  PostMessageW(main_, WM_CLOSE, 0, 0);
  EXPECT_EQ(program_->wait(), std::optional<DWORD>(0)) << program_->output();
  EXPECT_TRUE(browser_ended(10s));
}

}  // namespace
}  // namespace quilmar::browser::chromium::win32
