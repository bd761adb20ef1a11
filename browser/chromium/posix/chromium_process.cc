#include "browser/chromium/chromium_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "browser/chromium/posix/fd_pipe_transport.h"
#include "browser/chromium/posix/find_browser.h"

extern char** environ;

namespace quilmar::browser::chromium {

// A process id is all Linux needs to wait for and end the child.
struct ChromiumProcess::Native {};

namespace {

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::optional<std::string> find_browser_executable() {
  auto search = search_browser(browser_search_inputs());
  if (!search.browser) return std::nullopt;
  return std::move(search.browser->executable);
}

base::Result<std::unique_ptr<ChromiumProcess>> ChromiumProcess::launch(
    base::MainThread& main_thread, const std::string& executable,
    const std::vector<std::string>& arguments, const std::vector<std::string>& user_arguments) {
  int to_browser[2];    // we write, the browser reads on fd 3
  int from_browser[2];  // the browser writes on fd 4, we read
  if (::pipe2(to_browser, O_CLOEXEC) != 0) return base::Error(os_error("pipe"));
  if (::pipe2(from_browser, O_CLOEXEC) != 0) {
    ::close(to_browser[0]);
    ::close(to_browser[1]);
    return base::Error(os_error("pipe"));
  }

  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<std::string> argv_storage;
  argv_storage.push_back(executable);
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  argv_storage.push_back("--remote-debugging-pipe");
  argv_storage.insert(argv_storage.end(), user_arguments.begin(), user_arguments.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {to_browser[0], to_browser[1], from_browser[0], from_browser[1]}) ::close(fd);
    return base::Error(os_error("fork"));
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // Move the pipe ends out of the way first, in case they are 3 or 4.
    int in = ::fcntl(to_browser[0], F_DUPFD_CLOEXEC, 10);
    int out = ::fcntl(from_browser[1], F_DUPFD_CLOEXEC, 10);
    if (in < 0 || out < 0 || ::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) ::_exit(127);
    // The browser's own diagnostics would drown ours; they are noise to a
    // user and to the test logs alike.
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
    }
    ::setpgid(0, 0);
    ::execve(executable.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  ::close(to_browser[0]);
  ::close(from_browser[1]);
  auto connection = std::make_unique<DevToolsConnection>(
      make_fd_pipe_transport(to_browser[1], from_browser[0]), main_thread);
  std::unique_ptr<ChromiumProcess> process(
      new ChromiumProcess(pid, std::make_unique<Native>(), std::move(connection)));
  // A failure here is the loop's: the process object ends the child.
  if (auto s = process->connection().start_reading(); !s.ok()) return s.error();
  return process;
}

std::vector<std::string> platform_switches() {
  // The network service in the browser's process: one process fewer, and no
  // sandbox lost, as Linux runs that service without one anyway.
  std::vector<std::string> switches{"--enable-features=NetworkServiceInProcess2"};
  // Chromium's sandbox refuses to start as root (containers, CI); an
  // ordinary user keeps it.
  if (::geteuid() == 0) switches.push_back("--no-sandbox");
  return switches;
}

// The browser's X11 window hears the focus given to it through the X
// server.
bool emulates_window_focus() { return false; }

std::vector<std::string> headed_platform_switches() {
  // Chromium's own window system, whatever the session: the shell embeds
  // an X11 window.
  return {"--ozone-platform=x11"};
}

// WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS belongs to the Windows runtime's
// loader; Linux has nothing of the kind.
std::vector<std::string> user_browser_arguments() { return {}; }

namespace {

// Whether a process of group `group` is still running; zombies left for
// whoever reaps orphans (slow in some containers) write nothing and do not
// count.
bool group_has_live_members(pid_t group) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // "pid (comm) state ppid pgrp ...": comm may hold anything, ')' too.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long parent = 0, process_group = 0;
    if (!(fields >> state >> parent >> process_group)) continue;
    if (process_group == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

}  // namespace

ChromiumProcess::ChromiumProcess(int pid, std::unique_ptr<Native> native,
                                 std::unique_ptr<DevToolsConnection> connection)
    : pid_(pid), native_(std::move(native)), connection_(std::move(connection)) {}

ChromiumProcess::~ChromiumProcess() { shut_down(kLeftoverGrace); }

std::optional<int> ChromiumProcess::exit_status() {
  int status = 0;
  const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
  if (reaped == 0 || (reaped < 0 && errno == EINTR)) return std::nullopt;
  // Reaped now, or not ours to reap any more: either way it has gone.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Its helpers share its process group.
void ChromiumProcess::terminate() {
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

bool ChromiumProcess::helpers_running() const { return group_has_live_members(pid_); }

void ChromiumProcess::end_helpers() { ::kill(-pid_, SIGKILL); }

// The browser dies with us (PR_SET_PDEATHSIG); a session that ends takes
// both anyway.
void ChromiumProcess::release_at_session_end() {}

}  // namespace quilmar::browser::chromium
