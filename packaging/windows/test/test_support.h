// What the installer's tests stand on under Wine: programs started in an
// environment of their own with their output kept, waiting with a deadline,
// other processes' windows found and their texts read, and a loopback HTTP
// server that serves one file.
//
// Threads: the test's thread; the server answers on a thread of its own.
#pragma once

#include <windows.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/win32/text.h"

namespace quilmar::packaging::windows::testing {

using namespace std::chrono_literals;

inline std::wstring wide(std::string_view text) { return base::win32::utf8_to_utf16(text); }
inline std::string narrow(std::wstring_view text) { return base::win32::utf16_to_utf8(text); }

// Polls every 50 ms; ready runs at least once, and false comes only after a check made past the
// deadline still fails.
inline bool eventually(const std::function<bool()>& ready,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

using Environment = std::vector<std::pair<std::wstring, std::wstring>>;

// A program started with `arguments` and this process's environment, less
// any proxy settings (nothing may leave loopback), with `environment`
// added; its standard output and error go to a file.
class Child {
 public:
  Child(const std::wstring& program, const std::wstring& arguments,
        const Environment& environment = {}) {
    // Tick count plus a per-process counter keeps names apart for children started within the same
    // tick.
    output_ = std::filesystem::temp_directory_path() /
              ("quilmar-setup-child-" + std::to_string(GetTickCount64()) + "-" +
               std::to_string(++count_) + ".txt");
    // Inheritable, so the child can write to it; CreateProcessW below is also told to inherit
    // handles.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    // FILE_SHARE_READ lets output() read while the child still writes; FILE_SHARE_DELETE lets the
    // destructor remove it.
    HANDLE out = CreateFileW(output_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    std::wstring block;
    wchar_t* current = GetEnvironmentStringsW();
    // The block is null-separated entries ended by an empty one.
    for (const wchar_t* p = current; *p != L'\0'; p += wcslen(p) + 1) {
      const std::wstring entry(p);
      std::wstring name = entry.substr(0, entry.find(L'='));
      // Names are lowercased, so HTTP_PROXY and http_proxy are both dropped.
      for (auto& c : name) c = static_cast<wchar_t>(towlower(c));
      bool dropped = name == L"http_proxy" || name == L"https_proxy" || name == L"all_proxy";
      for (const auto& [variable, value] : environment) {
        // An entry beginning with an added variable's name and "=" is left out, so the added value
        // replaces it.
        dropped = dropped || entry.starts_with(variable + L"=");
      }
      if (!dropped) block += entry + L'\0';
    }
    FreeEnvironmentStringsW(current);
    for (const auto& [variable, value] : environment) block += variable + L"=" + value + L'\0';
    // The extra null ends the whole block; CREATE_UNICODE_ENVIRONMENT below matches its wide
    // characters.
    block += L'\0';
    // Quoted so a program path with spaces stays one argument; CreateProcessW needs the writable
    // buffer data() gives.
    std::wstring command = L"\"" + program + L"\"";
    if (!arguments.empty()) command += L" " + arguments;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                       block.data(), nullptr, &startup, &info)) {
      process_ = info.hProcess;
      id_ = info.dwProcessId;
      CloseHandle(info.hThread);
    }
    // Only the parent's copy is closed; the child keeps its inherited one.
    CloseHandle(out);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (process_ != nullptr) {
      // A child still running is killed with status 1, then given up to 10 s to end before its
      // handle closes.
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
      WaitForSingleObject(process_, 10000);
      CloseHandle(process_);
    }
    std::error_code ignored;
    // Errors are ignored so a file still held open cannot make the destructor throw.
    std::filesystem::remove(output_, ignored);
  }

  [[nodiscard]] bool started() const { return process_ != nullptr; }
  [[nodiscard]] DWORD id() const { return id_; }
  [[nodiscard]] bool running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  // The exit status, or nothing when it still runs at the deadline.
  std::optional<DWORD> wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    // A timeout or a failed wait both give nothing.
    if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD status = 0;
    GetExitCodeProcess(process_, &status);
    return status;
  }
  [[nodiscard]] std::string output() const {
    std::ifstream in(output_, std::ios::binary);
    // Whatever has been written so far; standard output and error share the one file, interleaved.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  // Shared by every Child and only bumped on the test's thread.
  static inline int count_ = 0;
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
  std::filesystem::path output_;
};

inline std::wstring class_of(HWND window) {
  wchar_t name[128] = {};
  // Names longer than 127 characters are cut.
  GetClassNameW(window, name, 128);
  return name;
}

inline std::wstring text_of(HWND window) {
  wchar_t text[2048] = {};
  // WM_GETTEXT, not GetWindowText, which does not read another process's controls.
  SendMessageTimeoutW(window, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                      2000, nullptr);
  return text;
}

inline std::vector<HWND> children_of(HWND parent) {
  std::vector<HWND> children;
  // EnumChildWindows also visits grandchildren, so nested controls are listed too.
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM raw) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(raw)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  return children;
}

// The visible top-level windows that `accept` takes.
inline std::vector<HWND> top_levels(const std::function<bool(HWND)>& accept) {
  // The callback cannot capture, so the filter and results travel through the LPARAM.
  struct Search {
    const std::function<bool(HWND)>* accept;
    std::vector<HWND> found;
  } search{&accept, {}};
  EnumWindows(
      [](HWND window, LPARAM raw) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(raw);
        if (IsWindowVisible(window) && (*s.accept)(window)) s.found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A visible dialog (#32770) titled `title`, of any process.
inline HWND wait_for_dialog(const std::wstring& title,
                            std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  HWND found = nullptr;
  eventually(
      [&] {
        auto windows =
            top_levels([&](HWND w) { return class_of(w) == L"#32770" && text_of(w) == title; });
        found = windows.empty() ? nullptr : windows.front();
        return found != nullptr;
      },
      limit);
  // nullptr when none appears within the limit.
  return found;
}

// The child of `dialog` whose text is `text` ("&" marks included).
inline HWND control(HWND dialog, const std::wstring& text) {
  for (HWND child : children_of(dialog)) {
    // Exact comparison: "&OK" does not match "OK".
    if (text_of(child) == text) return child;
  }
  return nullptr;
}

// The texts of `dialog`'s visible children, a line each.
inline std::string texts_of(HWND dialog) {
  std::string all;
  for (HWND child : children_of(dialog)) {
    // Hidden controls are skipped; each text is turned into UTF-8.
    if (IsWindowVisible(child)) all += narrow(text_of(child)) + "\n";
  }
  return all;
}

// Posted, so the test does not wait while the click's handler runs.
inline void click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

// Serves `body` (with `status`) to every request on `address`:`port` (0:
// a port the system chooses), one request a connection, and keeps the
// request lines it saw.
class LoopbackServer {
 public:
  LoopbackServer(const std::string& address, unsigned short port, int status, std::string body)
      : status_(status), body_(std::move(body)) {
    WSADATA data{};
    // Each server starts Winsock and its destructor cleans up once, keeping the calls paired.
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof(where)) != 0 ||
        listen(listener_, 8) != 0) {
      closesocket(listener_);
      listener_ = INVALID_SOCKET;
      // On failure no thread starts and listening() reports false.
      return;
    }
    int size = sizeof(where);
    // Reads back the port the system chose when 0 was asked for.
    getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &size);
    port_ = ntohs(where.sin_port);
    // Started last, after port_ is set, so serve() sees every field ready.
    thread_ = std::thread([this] { serve(); });
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() {
    // Closing the listener makes a blocked accept fail so serve() returns; stopping_ ends the loop
    // if a connection was just taken.
    stopping_ = true;
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
    if (thread_.joinable()) thread_.join();
    WSACleanup();
  }

  [[nodiscard]] bool listening() const { return listener_ != INVALID_SOCKET; }
  [[nodiscard]] unsigned short port() const { return port_; }
  [[nodiscard]] std::vector<std::string> requests() const {
    // Copied under the lock because serve() appends from its own thread.
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      SOCKET peer = accept(listener_, nullptr, nullptr);
      if (peer == INVALID_SOCKET) return;
      std::string head;
      char buffer[4096];
      // Reads up to the blank line ending the headers, or 64 KiB; a request body is never read.
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const int got = recv(peer, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      {
        std::lock_guard lock(mutex_);
        // Keeps the first line, such as "GET /setup.exe HTTP/1.1"; without a CRLF the whole head
        // is kept.
        requests_.push_back(head.substr(0, head.find("\r\n")));
      }
      // The reason phrase is always "Answer"; status 404 with body "x" sends "HTTP/1.1 404 Answer"
      // and Content-Length 1.
      const std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                                 " Answer\r\nContent-Type: application/octet-stream\r\n"
                                 "Content-Length: " +
                                 std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" +
                                 body_;
      std::size_t sent = 0;
      // send may take only part, so it loops until all is sent or it fails.
      while (sent < answer.size()) {
        const int n = send(peer, answer.data() + sent, static_cast<int>(answer.size() - sent), 0);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      // Ends the sending side so the client sees the stream close after the body.
      shutdown(peer, SD_SEND);
      closesocket(peer);
    }
  }

  int status_;
  std::string body_;
  SOCKET listener_ = INVALID_SOCKET;
  unsigned short port_ = 0;
  // Atomic because the destructor writes it on the test's thread while serve() reads it.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace quilmar::packaging::windows::testing
