// quilmar-stand-in-browser: plays the WebView2 runtime's browser for the
// Windows engine's tests. Like the real browser it reads the DevTools
// protocol from its C-runtime descriptor 3 and writes to descriptor 4
// (inherited through STARTUPINFO's reserved fields), and opens one
// top-level window of the browser frame's class, first shown as its
// STARTUPINFO says.
//
// It answers what the engine sends with plausible results:
// Target.setDiscoverTargets, Target.getTargets (one page),
// Target.attachToTarget (a session id), Runtime.evaluate (a string value),
// Browser.getVersion (its own executable, arguments and the window it
// made), Browser.close (then it ends with status 0), and {} to everything
// else.
//
// What it is asked to be comes from a file beside it named like it with
// ".mode" added, one word a line:
//   silent      never answers (a runtime that cannot serve the protocol);
//   exit        ends at once with status 3;
//   linger      stays when the pipe ends (only a job can end it then);
//   close-page  answers Page.navigate, then calls the engine's close
//               binding as a page's window.close() does;
//   late        reads its pipe only 6 s after its start (a runtime that is
//               slow to start), its window already open meanwhile;
//   devtools    after Page.navigate opens its developer tools as the
//               context menu's Inspect does: a second top-level window of
//               the frame's class titled "DevTools - …", made hidden and
//               shown a moment later;
//   caption     draws a caption of its own 32 pixels high at the top of its
//               window, as an app window of the runtime's browser does: the
//               page's viewport (reported after Page.navigate and after
//               each size change, as the engine's first script does) is
//               its window less that strip;
//   drop-target registers an OLE drop target of its own on its frame, as
//               the browser does, which takes whatever is dragged over it
//               as a move and logs "page got a drop" when a drop reaches
//               it.
// Whatever its mode, its frame takes these messages from a test, to do what
// the browser does on its own:
//   WM_APP + 2  enter full screen as Chromium's handler does: caption and
//               borders off, the window over its monitor in screen
//               coordinates (which a child reads as its parent's);
//   WM_APP + 3  leave it: styles back, the window at the screen rectangle
//               it had before;
//   WM_APP + 4  open a new browser window (as a link with a target, a
//               middle click or window.open do): created hidden, unowned,
//               with a taskbar button, and shown a moment later, as
//               Chromium shows a window once its first tab is in; and a
//               pop-up menu owned by the frame, shown at once;
//   WM_APP + 5  close the frame as Ctrl+W does where the page cannot
//               refuse it: the window goes, the page target is destroyed,
//               the browser stays.
// A window of its own that shows as a top-level is logged as "<title>
// visible".
// Like the browser, it keeps one process per profile: a second start on
// the same --user-data-dir hands its command line to the first (WM_COPYDATA
// to the first's message window) and ends with status 0, and the first
// opens a window for it, shown at once.
// Every command it receives and whatever it notices about its window goes
// to the file named by QUILMAR_STAND_IN_LOG, one line each.
//
// After Page.navigate it asks the program's server, at the address its
// --host-resolver-rules maps the program's hosts to, for a missing asset
// and for a bridge call with the key of the engine's script, as a page
// would, and logs each answer's status line and body.
#include <windows.h>

#include <io.h>
#include <ole2.h>
#include <shellapi.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/win32/fixed_drop_target.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr wchar_t kFrameClass[] = L"Chrome_WidgetWin_1";
constexpr wchar_t kMessageWindowClass[] = L"Chrome_MessageWindow";
constexpr char kPageTarget[] = "STAND-IN-PAGE";
constexpr char kPageSession[] = "STAND-IN-SESSION";
constexpr char kCloseBinding[] = "__quilmar_window_close__";

std::mutex log_mutex;
std::wstring log_path;
std::atomic<HWND> frame{nullptr};
std::atomic<DWORD> window_thread{0};
// "caption", and whether the page has been navigated to.
std::atomic<bool> caption{false};
std::atomic<bool> navigated{false};
// Asks the window thread to open the developer tools' window.
constexpr UINT kOpenDeveloperTools = WM_APP + 1;
constexpr UINT kEnterFullscreen = WM_APP + 2;
constexpr UINT kLeaveFullscreen = WM_APP + 3;
constexpr UINT kOpenNewWindow = WM_APP + 4;
constexpr UINT kCloseFrame = WM_APP + 5;
constexpr UINT_PTR kShowLaterTimer = 1;
constexpr UINT_PTR kCloseLaterTimer = 2;
constexpr char kNewWindowTitle[] = "Stand-in browser - new window";
void report_viewport();

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

void log(const std::string& line) {
  if (log_path.empty()) return;
  std::lock_guard lock(log_mutex);
  std::ofstream out(std::filesystem::path(log_path), std::ios::app | std::ios::binary);
  out << GetCurrentProcessId() << ' ' << line << '\n';
}

std::wstring own_path() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

std::set<std::string> read_modes() {
  std::set<std::string> modes;
  std::ifstream in(std::filesystem::path(own_path() + L".mode"));
  for (std::string word; in >> word;) modes.insert(word);
  return modes;
}

std::vector<std::string> arguments() {
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(narrow(list[i]));
  LocalFree(list);
  return out;
}

// Descriptors 3 and 4 as the C runtime made them from what it inherited.
bool descriptors_open() { return _get_osfhandle(3) != -1 && _get_osfhandle(4) != -1; }

std::mutex send_mutex;

void send(const Json& message) {
  std::lock_guard lock(send_mutex);
  std::string text = message.dump();
  text.push_back('\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const int n = _write(4, text.data() + done, static_cast<unsigned>(text.size() - done));
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

Json answer(const Json& command) {
  const std::string method = command.value("method", "");
  if (method == "Target.getTargets") {
    return {{"targetInfos", Json::array({{{"targetId", kPageTarget},
                                          {"type", "page"},
                                          {"title", ""},
                                          {"url", "about:blank"},
                                          {"attached", false}}})}};
  }
  if (method == "Target.attachToTarget") return {{"sessionId", kPageSession}};
  if (method == "Runtime.evaluate") {
    return {{"result", {{"type", "string"}, {"value", "stand-in evaluated"}}}};
  }
  if (method == "Target.closeTarget") return {{"success", true}};
  if (method == "Browser.getVersion") {
    return {{"product", "QuilmarStandIn/1.0"},
            {"executable", narrow(own_path())},
            {"arguments", arguments()},
            {"descriptors", descriptors_open()},
            {"window", std::to_string(reinterpret_cast<std::uintptr_t>(frame.load()))}};
  }
  return Json::object();
}

// shell.localhost's address and port from the resolver rules, if mapped.
std::optional<std::pair<std::string, std::string>> program_host_endpoint() {
  constexpr std::string_view kSwitch = "--host-resolver-rules=";
  constexpr std::string_view kMap = "MAP shell.localhost ";
  for (const auto& argument : arguments()) {
    if (!argument.starts_with(kSwitch)) continue;
    const auto at = argument.find(kMap);
    if (at == std::string::npos) continue;
    const auto start = at + kMap.size();
    const std::string endpoint = argument.substr(start, argument.find(',', start) - start);
    const auto colon = endpoint.rfind(':');
    if (colon == std::string::npos) continue;
    return std::pair(endpoint.substr(0, colon), endpoint.substr(colon + 1));
  }
  return std::nullopt;
}

// What the page's scripts and its address told the stand-in: the invoke
// key (from the script the engine adds to every document) and the page's
// origin.
std::mutex page_mutex;
std::string invoke_key;
std::string page_origin;

void remember_page(const Json& command) {
  const std::string method = command.value("method", "");
  const Json params = command.value("params", Json::object());
  std::lock_guard lock(page_mutex);
  if (method == "Page.addScriptToEvaluateOnNewDocument") {
    static const std::regex key(R"re(const invokeKey = "([^"]+)")re");
    std::smatch found;
    const std::string source = params.value("source", "");
    if (std::regex_search(source, found, key)) invoke_key = found[1];
  } else if (method == "Page.navigate") {
    static const std::regex origin(R"re(^(https?://[^/]+))re");
    std::smatch found;
    const std::string url = params.value("url", "");
    if (std::regex_search(url, found, origin)) page_origin = found[1];
  }
}

// One request to the program's server, as the browser would send it; the
// answer's status line and body, or why there is none.
std::string ask_program(const std::pair<std::string, std::string>& endpoint,
                        const std::string& request) {
  WSADATA data{};
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  inet_pton(AF_INET, endpoint.first.c_str(), &where.sin_addr);
  where.sin_port = htons(static_cast<u_short>(std::stoi(endpoint.second)));
  if (connect(socket, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    closesocket(socket);
    return "unreachable";
  }
  ::send(socket, request.data(), static_cast<int>(request.size()), 0);
  std::string answer;
  char chunk[4096];
  for (int n; (n = recv(socket, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, n);
  closesocket(socket);
  const auto body = answer.find("\r\n\r\n");
  return answer.substr(0, answer.find("\r\n")) + " / " +
         (body == std::string::npos ? std::string() : answer.substr(body + 4));
}

void probe_program_host() {
  const auto endpoint = program_host_endpoint();
  if (!endpoint) {
    log("no route for shell.localhost");
    return;
  }
  std::string key, origin;
  {
    std::lock_guard lock(page_mutex);
    key = invoke_key;
    origin = page_origin;
  }
  log("program host answered: " +
      ask_program(*endpoint, "GET /stand-in-probe HTTP/1.1\r\nHost: shell.localhost\r\nOrigin: " +
                                 origin + "\r\nConnection: close\r\n\r\n"));
  // A bridge call as the page's invoke() sends it, with the page's key.
  const std::string body = "{}";
  log("bridge answered: " +
      ask_program(*endpoint,
                  "POST /plugin%3Aapp%7Cversion HTTP/1.1\r\nHost: ipc.localhost\r\n"
                  "Origin: " +
                      origin +
                      "\r\nContent-Type: application/json\r\n"
                      "Shell-Callback: 1\r\nShell-Error: 2\r\nShell-Invoke-Key: " +
                      key + "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body));
}

void serve(const std::set<std::string>& modes) {
  if (modes.count("late")) {
    Sleep(6000);
    log("reading");
  }
  std::string pending;
  char chunk[65536];
  while (true) {
    const int n = _read(3, chunk, sizeof(chunk));
    if (n <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = pending.find('\0')) != std::string::npos) {
      const std::string text = pending.substr(0, end);
      pending.erase(0, end + 1);
      const Json command = Json::parse(text, nullptr, false);
      if (!command.is_object()) continue;
      const std::string method = command.value("method", "");
      std::string line = "command " + method + (command.contains("sessionId") ? " in session" : "");
      if (method == "Emulation.setFocusEmulationEnabled") {
        line += command["params"].value("enabled", false) ? " true" : " false";
      }
      log(line);
      remember_page(command);
      if (modes.count("silent")) continue;
      Json reply = {{"id", command["id"]}, {"result", answer(command)}};
      if (command.contains("sessionId")) reply["sessionId"] = command["sessionId"];
      send(reply);
      if (method == "Browser.close") {
        log("closing");
        ExitProcess(0);
      }
      if (method == "Page.navigate") std::thread(probe_program_host).detach();
      if (method == "Page.navigate") {
        navigated.store(true);
        report_viewport();
      }
      if (method == "Page.navigate" && modes.count("devtools")) {
        PostThreadMessageW(window_thread.load(), kOpenDeveloperTools, 0, 0);
      }
      if (method == "Page.navigate" && modes.count("close-page")) {
        send({{"method", "Runtime.bindingCalled"},
              {"params", {{"name", kCloseBinding}, {"payload", ""}, {"executionContextId", 1}}},
              {"sessionId", kPageSession}});
      }
    }
  }
  log("pipe ended");
  if (!modes.count("linger")) ExitProcess(0);
}

// What full screen took from the frame, as Chromium's handler keeps it.
struct {
  LONG style = 0;
  RECT rect{};
} before_fullscreen;
// Windows made hidden, to be shown a moment later (on the frame's thread).
std::vector<HWND> to_show;
bool closing_frame = false;
constexpr int kCaptionHeight = 32;

// As the engine's first script reports the viewport, in CSS pixels at a
// ratio of 1.
void report_viewport() {
  HWND window = frame.load();
  if (!caption.load() || !navigated.load() || window == nullptr) return;
  RECT client{};
  RECT outer{};
  GetClientRect(window, &client);
  GetWindowRect(window, &outer);
  const Json sizes = Json::array({client.right, std::max<LONG>(client.bottom - kCaptionHeight, 0),
                                  outer.right - outer.left, outer.bottom - outer.top, 1});
  send({{"method", "Runtime.bindingCalled"},
        {"params",
         {{"name", "__quilmar_viewport__"}, {"payload", sizes.dump()}, {"executionContextId", 1}}},
        {"sessionId", kPageSession}});
}

void show_later(HWND window) {
  to_show.push_back(window);
  SetTimer(frame.load(), kShowLaterTimer, 100, nullptr);
}

// Windows tells WinEvent hooks of every window's move or size; Wine 8 does
// not, so the stand-in tells them itself, as the system would have.
void moved(HWND window) {
  NotifyWinEvent(EVENT_OBJECT_LOCATIONCHANGE, window, OBJID_WINDOW, CHILDID_SELF);
}

// As Chromium's full-screen handler sets its window: these styles, at this
// rectangle in screen coordinates (which a child reads as its parent's).
void place_as(HWND window, LONG style, const RECT& r) {
  SetWindowLongW(window, GWL_STYLE, style);
  SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  moved(window);
}

std::string title_of(HWND window) {
  wchar_t title[128] = {};
  GetWindowTextW(window, title, 128);
  return narrow(title);
}

LRESULT CALLBACK frame_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kEnterFullscreen: {
      before_fullscreen.style = GetWindowLongW(window, GWL_STYLE);
      GetWindowRect(window, &before_fullscreen.rect);
      MONITORINFO monitor{};
      monitor.cbSize = sizeof(monitor);
      GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
      place_as(window, before_fullscreen.style & ~static_cast<LONG>(WS_CAPTION | WS_THICKFRAME),
               monitor.rcMonitor);
      log("full screen entered");
      return 0;
    }
    case kLeaveFullscreen:
      place_as(window, before_fullscreen.style, before_fullscreen.rect);
      log("full screen left");
      return 0;
    case kOpenNewWindow: {
      show_later(CreateWindowExW(WS_EX_APPWINDOW, kFrameClass, widen(kNewWindowTitle).c_str(),
                                 WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 600, 400,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr));
      // A menu: a pop-up owned by the frame, which must stay where it is.
      CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kFrameClass, L"menu", WS_POPUP | WS_VISIBLE,
                      10, 10, 120, 80, window, nullptr, GetModuleHandleW(nullptr), nullptr);
      log("new window opened");
      return 0;
    }
    case WM_SYSCOMMAND:
      // A browser window closes once its pages' unload handlers have run,
      // some time after it is asked.
      if ((wparam & 0xFFF0) != SC_CLOSE || window == frame.load()) break;
      SetTimer(window, kCloseLaterTimer, 300, nullptr);
      return 0;
    case WM_TIMER:
      if (wparam == kCloseLaterTimer) {
        KillTimer(window, kCloseLaterTimer);
        SendMessageW(window, WM_CLOSE, 0, 0);
        return 0;
      }
      if (wparam != kShowLaterTimer) break;
      KillTimer(window, kShowLaterTimer);
      for (HWND later : std::exchange(to_show, {})) {
        // As the browser shows its window: as a top-level, with activation.
        if (IsWindow(later)) ShowWindow(later, SW_SHOWNORMAL);
      }
      log("windows shown");
      return 0;
    case kCloseFrame:
      closing_frame = true;
      DestroyWindow(window);
      send({{"method", "Target.detachedFromTarget"},
            {"params", {{"sessionId", kPageSession}, {"targetId", kPageTarget}}}});
      send({{"method", "Target.targetDestroyed"}, {"params", {{"targetId", kPageTarget}}}});
      log("frame closed");
      return 0;
    case WM_WINDOWPOSCHANGED: {
      if (window != frame.load()) {
        // On the screen: shown, on the desktop.
        if (GetAncestor(window, GA_PARENT) == GetDesktopWindow() &&
            IsWindowVisible(window) != FALSE) {
          log(title_of(window) + " visible");
        }
        break;
      }
      const auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
      if ((style & WS_VISIBLE) != 0 && (style & WS_CHILD) == 0) log("visible as a top-level");
      if ((style & WS_CHILD) != 0) {
        RECT client{};
        GetClientRect(window, &client);
        log("child " + std::to_string(client.right) + "x" + std::to_string(client.bottom) +
            ((style & WS_VISIBLE) != 0 ? " visible" : " hidden"));
      }
      break;
    }
    case WM_SIZE:
      if (window == frame.load()) report_viewport();
      break;
    case WM_SETFOCUS:
      if (window == frame.load()) log("focused");
      break;
    case WM_CLOSE:
      if (window != frame.load())
        log(title_of(window).starts_with("DevTools") ? "developer tools closed"
                                                     : title_of(window) + " closed");
      break;
    case WM_DESTROY:
      // Closed as Ctrl+W closes it, the browser stays (the protocol keeps
      // it running).
      if (window == frame.load() && !closing_frame) PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// The first browser on a profile opens a window for each later start.
LRESULT CALLBACK message_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_COPYDATA) return DefWindowProcW(window, message, wparam, lparam);
  CreateWindowExW(WS_EX_APPWINDOW, kFrameClass, L"Stand-in browser (second start)",
                  WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, 600, 400, nullptr,
                  nullptr, GetModuleHandleW(nullptr), nullptr);
  log("opened a window for a second start");
  return TRUE;
}

// The per-profile singleton's name: the profile folder, as a kernel object
// name may hold it.
std::wstring singleton_name() {
  std::wstring folder;
  for (const auto& argument : arguments()) {
    if (argument.starts_with("--user-data-dir=")) folder = widen(argument.substr(16));
  }
  for (auto& c : folder) c = (c == L'\\' || c == L'/' || c == L':') ? L'_' : towlower(c);
  return L"Local\\quilmar-stand-in-" + folder;
}

}  // namespace

int main() {
  wchar_t path[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"QUILMAR_STAND_IN_LOG", path, MAX_PATH) > 0) log_path = path;
  const std::set<std::string> modes = read_modes();
  caption.store(modes.count("caption") != 0);
  std::string joined;
  for (const auto& argument : arguments()) joined += " " + argument;
  log("started" + joined);
  if (modes.count("exit")) return 3;
  if (!descriptors_open()) {
    log("no descriptors 3 and 4");
    return 2;
  }
  // A browser makes its profile folder when it starts.
  for (const auto& argument : arguments()) {
    if (!argument.starts_with("--user-data-dir=")) continue;
    const std::wstring folder = widen(argument.substr(16));
    for (std::size_t i = 1; i <= folder.size(); ++i) {
      if (i < folder.size() && folder[i] != L'\\' && folder[i] != L'/') continue;
      const std::wstring part = folder.substr(0, i);
      if (part.back() != L':') CreateDirectoryW(part.c_str(), nullptr);
    }
  }

  // One browser per profile: a later one hands over and ends.
  const std::wstring singleton = singleton_name();
  CreateMutexW(nullptr, TRUE, singleton.c_str());
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    const std::wstring line = GetCommandLineW();
    COPYDATASTRUCT data{1, static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t)),
                        const_cast<wchar_t*>(line.c_str())};
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(
        FindWindowExW(HWND_MESSAGE, nullptr, kMessageWindowClass, singleton.c_str()), WM_COPYDATA,
        0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000, &answer);
    log("handed its command line to the running browser");
    return 0;
  }
  WNDCLASSEXW messages{};
  messages.cbSize = sizeof(messages);
  messages.lpfnWndProc = message_window_procedure;
  messages.hInstance = GetModuleHandleW(nullptr);
  messages.lpszClassName = kMessageWindowClass;
  RegisterClassExW(&messages);
  CreateWindowExW(0, kMessageWindowClass, singleton.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                  GetModuleHandleW(nullptr), nullptr);

  WNDCLASSEXW type{};
  type.cbSize = sizeof(type);
  type.lpfnWndProc = frame_procedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  type.lpszClassName = kFrameClass;
  RegisterClassExW(&type);
  // A hidden helper window first, as a browser has several: it must not be
  // taken for the frame.
  CreateWindowExW(0, kFrameClass, L"helper", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                  GetModuleHandleW(nullptr), nullptr);
  HWND window = CreateWindowExW(WS_EX_APPWINDOW, kFrameClass, L"Stand-in browser",
                                WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 800, 600,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  frame.store(window);
  log("window created");
  // As the browser's frame does, the first show is the one its starter
  // asked for in STARTUPINFO.
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  GetStartupInfoW(&startup);
  ShowWindow(window,
             (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : SW_SHOWNORMAL);

  if (modes.count("drop-target")) {
    OleInitialize(nullptr);
    // The page's drop target: a drop that reaches it would land in the page.
    auto* target =
        new quilmar::base::win32::FixedDropTarget(DROPEFFECT_MOVE, [] { log("page got a drop"); });
    log(SUCCEEDED(RegisterDragDrop(window, target)) ? "drop target registered" : "no drop target");
    target->Release();
  }

  window_thread.store(GetCurrentThreadId());
  std::thread([modes] { serve(modes); }).detach();
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.hwnd == nullptr && message.message == kOpenDeveloperTools) {
      show_later(CreateWindowExW(WS_EX_APPWINDOW, kFrameClass, L"DevTools - 127.0.0.1/play/",
                                 WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 600, 400,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr));
      log("developer tools opened");
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Without the C runtime's ending: its destructors would free the log's
  // path while the protocol thread may still be writing a line (a command
  // that came as the frame closed went to a file named from freed memory).
  ExitProcess(0);
}
