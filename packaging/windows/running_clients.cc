/*
 * Finds every other process whose image path, once normalised, matches the program's path with
 * case ignored. It posts WM_CLOSE to those processes' top-level windows of the shell window class,
 * then polls every 100 ms until they exit or the deadline passes. The process handles opened
 * during the search belong to the client list. Each is closed when its process is seen to exit, or
 * at the end for those still running. A set of windows already asked makes sure each window
 * receives WM_CLOSE once.
 */
#include "packaging/windows/running_clients.h"

#include <windows.h>

#include <tlhelp32.h>

#include <array>
#include <set>
#include <thread>
#include <vector>

#include "shell/win32/win32_backend.h"

namespace quilmar::packaging::windows {

namespace {

// The long, full form of a path, for comparing two of them.
constexpr DWORD kLongestPath = 32768;

// Turns a path into its full form and then its long form. If GetLongPathNameW fails, for example
// on a missing file, the full form is returned; if GetFullPathNameW fails, the input is returned
// unchanged.
std::wstring normalised(const std::wstring& path) {
  std::vector<wchar_t> full(kLongestPath);
  const DWORD length = GetFullPathNameW(path.c_str(), kLongestPath, full.data(), nullptr);
  // A result at or above the buffer size means the buffer was too small.
  if (length == 0 || length >= kLongestPath) return path;
  std::vector<wchar_t> long_form(kLongestPath);
  const DWORD long_length = GetLongPathNameW(full.data(), long_form.data(), kLongestPath);
  if (long_length == 0 || long_length >= kLongestPath) return std::wstring(full.data(), length);
  return std::wstring(long_form.data(), long_length);
}

// Ordinal comparison with case ignored, so paths that differ only in letter case match.
bool same_file_name(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The handle is opened with SYNCHRONIZE so that it can be waited on.
struct Client {
  DWORD id;
  HANDLE process;
};

std::vector<Client> clients_of(const std::wstring& program) {
  std::vector<Client> clients;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return clients;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    // The calling process is never counted, asked to close or waited for.
    if (entry.th32ProcessID == GetCurrentProcessId()) continue;
    HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
    // Processes that cannot be opened are left out of the found count.
    if (!process) continue;
    std::vector<wchar_t> image(kLongestPath);
    DWORD size = kLongestPath;
    if (QueryFullProcessImageNameW(process, 0, image.data(), &size) &&
        same_file_name(normalised(std::wstring(image.data(), size)), program)) {
      clients.push_back({entry.th32ProcessID, process});
    } else {
      CloseHandle(process);
    }
  }
  CloseHandle(snapshot);
  return clients;
}

// Posts WM_CLOSE to the program windows of `clients` not asked before.
void ask_to_close(const std::vector<Client>& clients, std::set<HWND>& asked) {
  // The enumeration callback is a captureless lambda, so it can be a plain function pointer; its
  // state travels through the LPARAM.
  struct Search {
    const std::vector<Client>* clients;
    std::set<HWND>* asked;
  } search{&clients, &asked};
  EnumWindows(
      [](HWND window, LPARAM raw) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(raw);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        bool ours = false;
        for (const Client& c : *s.clients) ours = ours || c.id == owner;
        std::array<wchar_t, 64> name{};
        GetClassNameW(window, name.data(), static_cast<int>(name.size()));
        if (ours && std::wstring_view(name.data()) == shell::win32::kWindowClassName &&
            s.asked->insert(window).second) {
          PostMessageW(window, WM_CLOSE, 0, 0);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
}

}  // namespace

ClosingReport close_running_clients(const std::wstring& program, std::chrono::milliseconds deadline,
                                    const std::function<void(std::string_view)>& log) {
  std::vector<Client> clients = clients_of(normalised(program));
  // found counts the matching processes as they were at the start.
  ClosingReport report{static_cast<int>(clients.size()), 0};
  // With nothing running, nothing is logged.
  if (clients.empty()) return report;
  log("Asking QUILMAR to close (" + std::to_string(clients.size()) + " running).");
  const auto end = std::chrono::steady_clock::now() + deadline;
  std::set<HWND> asked;
  for (;;) {
    // A client still starting has no window yet: look again while waiting.
    ask_to_close(clients, asked);
    std::erase_if(clients, [](const Client& c) {
      // A zero timeout only polls; a signalled handle means the process has exited, and its handle
      // is closed before it is removed.
      if (WaitForSingleObject(c.process, 0) != WAIT_OBJECT_0) return false;
      CloseHandle(c.process);
      return true;
    });
    // The deadline is checked after a full round, so even a zero deadline asks and checks once.
    if (clients.empty() || std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  report.still_running = static_cast<int>(clients.size());
  // Closing these handles leaves the processes running.
  for (const Client& c : clients) CloseHandle(c.process);
  log(clients.empty() ? "QUILMAR has closed." : "QUILMAR is still running.");
  return report;
}

}  // namespace quilmar::packaging::windows
