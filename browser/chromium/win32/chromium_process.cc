// Starting the WebView2 runtime's browser on Windows: the pipe ends become
// the child's C-runtime descriptors 3 and 4, only they are inherited, and
// the child lives in a job that ends it (and every process it starts) when
// our last handle on the job closes, which a crash of ours does too.
#include "browser/chromium/chromium_process.h"

#include <windows.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "base/win32/system_function.h"
#include "base/win32/text.h"
#include "browser/chromium/win32/command_line.h"
#include "browser/chromium/win32/handle_pipe_transport.h"
#include "browser/chromium/win32/runtime_search.h"
#include "browser/profile_folder.h"

namespace quilmar::browser::chromium {

using base::win32::utf16_to_utf8;
using base::win32::utf8_to_utf16;

struct ChromiumProcess::Native {
  Native(HANDLE p, HANDLE j) : process(p), job(j) {}
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;
  ~Native() {
    // Closing the job ends whatever of the browser is still running.
    if (job != nullptr) CloseHandle(job);
    if (process != nullptr) CloseHandle(process);
  }
  HANDLE process;
  HANDLE job;
};

namespace {

// The browser and every helper it starts end with us. A program started
// with CREATE_BREAKAWAY_FROM_JOB (a file opened from the download list, a
// protocol handler, where the launcher asks for it) may leave the job and
// outlive us. Silent breakaway is not allowed: it would take every helper
// (the crash handler, the network service) out of the job as well.
constexpr DWORD kJobLimits = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;

// The C runtime's flags for an inherited descriptor: open, and a pipe.
constexpr BYTE kDescriptorOpen = 0x01;
constexpr BYTE kDescriptorPipe = 0x08;
constexpr DWORD kPipeBufferBytes = 1 << 20;
constexpr std::string_view kAdditionalArgumentsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
// How long the runtime's browser may take to answer before the fallback
// is tried, and the fallback before it counts as refusing; only asked when
// there is a fallback.
constexpr auto kProbeTimeout = std::chrono::seconds(5);

base::Error system_error(std::string_view what, DWORD code = GetLastError()) {
  return base::Error(base::win32::system_error_text(code)).wrap(what);
}

struct Handles {
  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    for (HANDLE h : {child_in, ours_out, ours_in, child_out}) {
      if (h != nullptr) CloseHandle(h);
    }
  }
  HANDLE child_in = nullptr;   // the browser reads it as descriptor 3
  HANDLE ours_out = nullptr;   // we write the browser's input
  HANDLE ours_in = nullptr;    // we read the browser's output
  HANDLE child_out = nullptr;  // the browser writes it as descriptor 4
};

// The block the C runtime reads at start from STARTUPINFO's reserved
// fields: a count, one flag byte per descriptor, then one handle per
// descriptor, packed. Descriptors 0 to 2 are left to the standard handles.
std::vector<BYTE> descriptor_block(HANDLE three, HANDLE four) {
  constexpr int kCount = 5;
  std::vector<BYTE> block(sizeof(int) + kCount + kCount * sizeof(HANDLE), 0);
  std::memcpy(block.data(), &kCount, sizeof(int));
  BYTE* flags = block.data() + sizeof(int);
  BYTE* handles = flags + kCount;
  for (int i = 0; i < kCount; ++i) {
    HANDLE handle = i == 3 ? three : i == 4 ? four : INVALID_HANDLE_VALUE;
    flags[i] = i >= 3 ? kDescriptorOpen | kDescriptorPipe : 0;
    std::memcpy(handles + i * sizeof(HANDLE), &handle, sizeof(HANDLE));
  }
  return block;
}

// Only the two pipe ends may reach the child: any other handle that is
// inheritable at this moment (another thread may be starting a process)
// stays ours. Systems without the attribute inherit every inheritable one.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::initializer_list<HANDLE> handles) : handles_(handles) {
    using Initialize = BOOL(WINAPI*)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD, PSIZE_T);
    using Update = BOOL(WINAPI*)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD_PTR, PVOID, SIZE_T,
                                 PVOID, PSIZE_T);
    auto initialize = base::win32::system_function<Initialize>(L"kernel32.dll",
                                                               "InitializeProcThreadAttributeList");
    auto update =
        base::win32::system_function<Update>(L"kernel32.dll", "UpdateProcThreadAttribute");
    delete_ =
        base::win32::system_function<Delete>(L"kernel32.dll", "DeleteProcThreadAttributeList");
    if (initialize == nullptr || update == nullptr || delete_ == nullptr) return;
    SIZE_T size = 0;
    initialize(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (size == 0 || !initialize(list, 1, 0, &size)) return;
    if (!update(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      delete_(list);
      return;
    }
    list_ = list;
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (list_ != nullptr) delete_(list_);
  }
  [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  using Delete = void(WINAPI*)(LPPROC_THREAD_ATTRIBUTE_LIST);
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  Delete delete_ = nullptr;
};

struct Started {
  PROCESS_INFORMATION info{};
  HANDLE job = nullptr;
  std::unique_ptr<win32::HandlePipeTransport> transport;
};

base::Result<Started> start(const std::string& executable, const std::wstring& command) {
  Handles pipes;
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  if (!CreatePipe(&pipes.child_in, &pipes.ours_out, &inherit, kPipeBufferBytes) ||
      !CreatePipe(&pipes.ours_in, &pipes.child_out, &inherit, kPipeBufferBytes)) {
    return system_error("CreatePipe");
  }
  SetHandleInformation(pipes.ours_out, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(pipes.ours_in, HANDLE_FLAG_INHERIT, 0);

  std::vector<BYTE> block = descriptor_block(pipes.child_in, pipes.child_out);
  InheritedHandles inherited{pipes.child_in, pipes.child_out};
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = inherited.list() ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
  // Its window stays hidden until the embedder has made it a child of
  // ours; standard handles it has none (its diagnostics are not ours).
  startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.cbReserved2 = static_cast<WORD>(block.size());
  startup.StartupInfo.lpReserved2 = block.data();
  startup.lpAttributeList = inherited.list();
  DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
  if (inherited.list()) flags |= EXTENDED_STARTUPINFO_PRESENT;

  std::wstring line = command;
  const std::wstring program = utf8_to_utf16(executable);
  Started started;
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                      &startup.StartupInfo, &started.info)) {
    return system_error("CreateProcessW " + executable);
  }
  // Ends with us, crash or not. A program that already runs in a job that
  // admits no other is the one case where the child runs without.
  started.job = CreateJobObjectW(nullptr, nullptr);
  if (started.job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = kJobLimits;
    if (!SetInformationJobObject(started.job, JobObjectExtendedLimitInformation, &limits,
                                 sizeof(limits)) ||
        !AssignProcessToJobObject(started.job, started.info.hProcess)) {
      CloseHandle(started.job);
      started.job = nullptr;
    }
  }
  ResumeThread(started.info.hThread);
  CloseHandle(started.info.hThread);
  started.info.hThread = nullptr;
  // The child's ends are the child's now: the pipe breaks when it exits.
  CloseHandle(std::exchange(pipes.child_in, nullptr));
  CloseHandle(std::exchange(pipes.child_out, nullptr));

  auto transport = win32::HandlePipeTransport::start(std::exchange(pipes.ours_out, nullptr),
                                                     std::exchange(pipes.ours_in, nullptr));
  if (!transport.ok()) {
    if (started.job != nullptr) CloseHandle(started.job);
    TerminateProcess(started.info.hProcess, 1);
    CloseHandle(started.info.hProcess);
    return transport.error();
  }
  started.transport = std::move(*transport);
  return started;
}

// A started browser and its connection, read by the loop.
struct Connected {
  Started started;
  std::unique_ptr<DevToolsConnection> connection;
};

// Ends a browser that will not be used, its job with it; its pipe's reader
// ends once the pipe breaks.
void end(Connected& connected) {
  Started& started = connected.started;
  if (started.job != nullptr) {
    TerminateJobObject(started.job, 1);
    CloseHandle(started.job);
  } else {
    TerminateProcess(started.info.hProcess, 1);
  }
  WaitForSingleObject(started.info.hProcess, 5000);
  CloseHandle(started.info.hProcess);
  connected.connection.reset();
}

base::Result<Connected> connect(base::MainThread& main_thread, Started started) {
  auto connection = std::make_unique<DevToolsConnection>(std::move(started.transport), main_thread);
  Connected connected{std::move(started), std::move(connection)};
  if (auto s = connected.connection->start_reading(); !s.ok()) {
    end(connected);
    return s.error();
  }
  return connected;
}

enum class Probe { kAnswered, kSilent, kRunEnded };

// Whether the browser answers a protocol command on its own within the
// time; the loop goes on meanwhile, and may end the run.
Probe probe(base::MainThread& main_thread, DevToolsConnection& connection) {
  auto answered = std::make_shared<std::optional<bool>>();
  connection.send(
      "Browser.getVersion", nlohmann::ordered_json::object(), {},
      [answered](base::Result<nlohmann::ordered_json> reply) { *answered = reply.ok(); });
  const base::WaitEnd end =
      main_thread.wait_until([&] { return answered->has_value() || connection.closed(); },
                             base::MainThread::Clock::now() + kProbeTimeout);
  if (answered->value_or(false)) return Probe::kAnswered;
  return end == base::WaitEnd::kRunEnded ? Probe::kRunEnded : Probe::kSilent;
}

std::string program_name() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring_view name(path, length);
  if (const auto slash = name.find_last_of(L"\\/"); slash != std::wstring_view::npos) {
    name.remove_prefix(slash + 1);
  }
  return utf16_to_utf8(name);
}

bool same_path(const std::string& a, const std::string& b) {
  const std::wstring left = utf8_to_utf16(a);
  const std::wstring right = utf8_to_utf16(b);
  return CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                              static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

// Edge, when `executable` is the runtime that the search finds and it
// found Edge beside it.
std::string fallback_for(const std::string& executable) {
  auto found = win32::find_runtime(*win32::system_runtime_reader(), program_name());
  if (!found || !same_path(found->executable, executable)) return {};
  return found->fallback;
}

// Edge's arguments: the runtime's, its profile moved to a sibling folder of
// its own. Nothing when they name no profile: Edge would run on the user's
// own, where a running Edge takes the command line over.
std::optional<std::vector<std::string>> fallback_arguments(std::vector<std::string> arguments) {
  constexpr std::string_view kSwitch = "--user-data-dir=";
  for (auto& argument : arguments) {
    if (!argument.starts_with(kSwitch)) continue;
    const std::string_view folder = std::string_view(argument).substr(kSwitch.size());
    const auto separator = folder.find_last_of("\\/");
    const std::string sibling =
        separator == std::string_view::npos
            ? std::string(kFallbackBrowserDataFolder)
            : join_path(folder.substr(0, separator), kFallbackBrowserDataFolder);
    argument = std::string(kSwitch) + sibling;
    return arguments;
  }
  return std::nullopt;
}

std::wstring browser_command(const std::string& executable,
                             const std::vector<std::string>& arguments,
                             const std::vector<std::string>& user_arguments) {
  std::vector<std::wstring> wide;
  for (const auto& argument : arguments) wide.push_back(utf8_to_utf16(argument));
  wide.push_back(L"--remote-debugging-pipe");
  for (const auto& argument : user_arguments) wide.push_back(utf8_to_utf16(argument));
  return win32::command_line(utf8_to_utf16(executable), wide);
}

}  // namespace

std::optional<std::string> find_browser_executable() {
  auto found = win32::find_runtime(*win32::system_runtime_reader(), program_name());
  if (!found) return std::nullopt;
  return found->executable;
}

std::vector<std::string> platform_switches() { return {}; }

std::vector<std::string> headed_platform_switches() {
  // Windows' occlusion tracker may take the browser's window, a child of
  // ours now, as covered by our own opaque window, and then hide or throttle
  // the page. Merged into the one --disable-features list.
  return {"--disable-features=CalculateNativeWinOcclusion"};
}

bool emulates_window_focus() { return true; }

std::vector<std::string> user_browser_arguments() {
  auto text = win32::system_runtime_reader()->environment(kAdditionalArgumentsVariable);
  if (!text) return {};
  // In command-line form: split as the browser's C runtime would split it.
  return win32::split_command_line(utf8_to_utf16(*text));
}

base::Result<std::unique_ptr<ChromiumProcess>> ChromiumProcess::launch(
    base::MainThread& main_thread, const std::string& executable,
    const std::vector<std::string>& arguments, const std::vector<std::string>& user_arguments) {
  auto run = [&](const std::string& browser,
                 const std::vector<std::string>& its_arguments) -> base::Result<Connected> {
    auto started = start(browser, browser_command(browser, its_arguments, user_arguments));
    if (!started.ok()) return started.error();
    return connect(main_thread, std::move(*started));
  };
  auto made = [](Connected connected) -> std::unique_ptr<ChromiumProcess> {
    auto native = std::make_unique<Native>(connected.started.info.hProcess, connected.started.job);
    return std::unique_ptr<ChromiumProcess>(
        new ChromiumProcess(static_cast<int>(connected.started.info.dwProcessId), std::move(native),
                            std::move(connected.connection)));
  };

  const std::string fallback = fallback_for(executable);
  const auto edge_arguments = fallback.empty() ? std::nullopt : fallback_arguments(arguments);
  base::Result<Connected> connected = run(executable, arguments);
  if (!edge_arguments) {
    if (!connected.ok()) return connected.error();
    return made(std::move(*connected));
  }
  // A browser that answered is made; one whose run ends meanwhile ends the
  // start; a silent one is ended, and nothing is returned.
  using Made = base::Result<std::unique_ptr<ChromiumProcess>>;
  auto settle = [&](Connected& started) -> std::optional<Made> {
    switch (probe(main_thread, *started.connection)) {
      case Probe::kAnswered:
        return Made(made(std::move(started)));
      case Probe::kRunEnded:
        end(started);
        return Made(base::Error(std::string(kRunEndedText)));
      case Probe::kSilent:
        break;
    }
    end(started);
    return std::nullopt;
  };
  // The runtime's browser that cannot serve the protocol on its own: Edge
  // can, unless a policy forbids it.
  if (connected.ok()) {
    if (auto settled = settle(*connected)) return std::move(*settled);
  }
  connected = run(fallback, *edge_arguments);
  if (connected.ok()) {
    if (auto settled = settle(*connected)) return std::move(*settled);
  }
  return base::Error(std::string(kPipeRefusedText));
}

ChromiumProcess::ChromiumProcess(int pid, std::unique_ptr<Native> native,
                                 std::unique_ptr<DevToolsConnection> connection)
    : pid_(pid), native_(std::move(native)), connection_(std::move(connection)) {}

ChromiumProcess::~ChromiumProcess() { shut_down(kLeftoverGrace); }

std::optional<int> ChromiumProcess::exit_status() {
  if (WaitForSingleObject(native_->process, 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD status = 1;
  GetExitCodeProcess(native_->process, &status);
  return static_cast<int>(status);
}

void ChromiumProcess::release_at_session_end() {
  if (native_->job == nullptr) return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = kJobLimits & ~JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(native_->job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
}

// Its helpers share its job.
void ChromiumProcess::terminate() {
  if (native_->job != nullptr) TerminateJobObject(native_->job, 1);
  TerminateProcess(native_->process, 1);
}

bool ChromiumProcess::helpers_running() const {
  if (native_->job == nullptr) return false;  // none of them can be seen
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (!QueryInformationJobObject(native_->job, JobObjectBasicAccountingInformation, &accounting,
                                 sizeof(accounting), nullptr)) {
    return false;
  }
  return accounting.ActiveProcesses > 0;
}

void ChromiumProcess::end_helpers() {
  if (native_->job != nullptr) TerminateJobObject(native_->job, 1);
}

}  // namespace quilmar::browser::chromium
