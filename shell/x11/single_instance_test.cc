/*
 * Tests how the instance folder is chosen and the lock-and-socket handling of SingleInstance,
 * within one process and in fresh temporary folders. Serving stands in for the running client's
 * loop: a thread polls the listening socket, calls serve() whenever it is readable, and counts the
 * raises. The acquire() calls on the test thread then play the later starts. Two tests need root
 * to create files or connections as another user, and skip otherwise.
 */
#include "shell/x11/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace quilmar::shell::x11 {
namespace {

namespace fs = std::filesystem;

class Folder {
 public:
  Folder() {
    // mkdtemp creates the folder with mode 0700 and rewrites the template in place.
    char name[] = "/tmp/quilmar-instance-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~Folder() { fs::remove_all(path_); }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The running client's side, as its loop would serve it.
class Serving {
 public:
  explicit Serving(SingleInstance& instance)
      : thread_([this, &instance] {
          // The 20 ms poll bounds how long the destructor waits for the loop to see stop_; serve()
          // then takes every pending connection without blocking.
          while (!stop_) {
            pollfd ready{instance.fd(), POLLIN, 0};
            if (::poll(&ready, 1, 20) > 0) instance.serve([this] { ++raises; });
          }
        }) {}
  ~Serving() {
    stop_ = true;
    // stop_ is set before the join, so the loop ends within one poll timeout; the SingleInstance
    // must outlive this object.
    thread_.join();
  }
  std::atomic<int> raises{0};

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(SingleInstanceTest, TheFolderIsOursAlone) {
  Folder temp;
  const unsigned uid = ::getuid();
  // A runtime folder as a session has it: the instance lives inside.
  const fs::path runtime = temp.path() / "runtime";
  fs::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  // With the runtime folder at 0700 and owned by this user, instance_folder builds the instance
  // folder inside it rather than under the temporary folder.
  EXPECT_EQ(instance_folder(runtime.native(), temp.path().native(), "app", uid), runtime / "app");
  struct stat info {};
  ASSERT_EQ(::stat((runtime / "app").c_str(), &info), 0);
  // The new folder keeps only the owner's bits, which a later call needs in order to accept it
  // again.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A runtime folder others may enter, or none: the temporary fallback.
  ::chmod(runtime.c_str(), 0755);
  // The fallback is the identifier, a dash and the uid, under temp_dir.
  const fs::path fallback = temp.path() / ("app-" + std::to_string(uid));
  EXPECT_EQ(instance_folder(runtime.native(), temp.path().native(), "app", uid), fallback);
  EXPECT_EQ(instance_folder("", temp.path().native(), "app", uid), fallback);
  // A relative runtime path is refused even when it exists, just as an empty one is.
  EXPECT_EQ(instance_folder("relative", temp.path().native(), "app", uid), fallback);

  // Loosened since, or a link put there by someone: not used.
  ::chmod(fallback.c_str(), 0777);
  // The fallback exists but has group and other bits set, so it is refused rather than reused, and
  // with no other candidate the result is none.
  EXPECT_EQ(instance_folder("", temp.path().native(), "app", uid), std::nullopt);
  fs::remove(fallback);
  fs::create_directory_symlink(runtime, fallback);
  // lstat sees a symbolic link rather than a folder, so the link is refused even though its target
  // is ours and 0700.
  EXPECT_EQ(instance_folder("", temp.path().native(), "app", uid), std::nullopt);
}

TEST(SingleInstanceTest, AFolderAnotherUserMadeFirstIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  Folder temp;
  ::chmod(temp.path().c_str(), 0755);
  const fs::path squatted = temp.path() / ("app-" + std::to_string(::getuid()));
  fs::create_directory(squatted);
  ::chmod(squatted.c_str(), 0700);
  // The folder now belongs to uid 65534 rather than the caller, so its owner check fails.
  ASSERT_EQ(::chown(squatted.c_str(), 65534, 65534), 0);
  EXPECT_EQ(instance_folder("", temp.path().native(), "app", ::getuid()), std::nullopt);
}

TEST(SingleInstanceTest, ALaterStartRaisesTheFirstOnceASecond) {
  Folder folder;
  auto first = SingleInstance::acquire(folder.path(), "instance-1");
  ASSERT_EQ(first.outcome, SingleInstance::Outcome::kFirst) << first.why;
  Serving serving(*first.instance);

  auto second = SingleInstance::acquire(folder.path(), "instance-1");
  EXPECT_EQ(second.outcome, SingleInstance::Outcome::kOtherRaised) << second.why;
  // Within the interval a start is still answered, but raises nothing more.
  auto third = SingleInstance::acquire(folder.path(), "instance-1");
  EXPECT_EQ(third.outcome, SingleInstance::Outcome::kOtherRaised) << third.why;
  // The third start connects within kRaiseInterval of the second, so serve() answers it without
  // calling on_other_start again.
  EXPECT_EQ(serving.raises, 1);

  // Another profile is another instance.
  auto other = SingleInstance::acquire(folder.path(), "instance-2");
  // A different stem has its own lock and socket files in the same folder, so instance-1 does not
  // block it.
  EXPECT_EQ(other.outcome, SingleInstance::Outcome::kFirst) << other.why;
}

TEST(SingleInstanceTest, AHolderThatNeverAnswersLetsTheStartGoOn) {
  Folder folder;
  auto first = SingleInstance::acquire(folder.path(), "instance-1");
  ASSERT_EQ(first.outcome, SingleInstance::Outcome::kFirst);
  // Nobody serves the socket: the start must not end as if raised.
  auto second =
      SingleInstance::acquire(folder.path(), "instance-1", std::chrono::milliseconds(300));
  // Nothing accepts, so the later start connects into the backlog and waits out the 300 ms
  // deadline for a byte that never comes.
  EXPECT_EQ(second.outcome, SingleInstance::Outcome::kUnguarded);
  EXPECT_EQ(second.why, "the running client does not answer");
}

TEST(SingleInstanceTest, AFinishedClientLeavesTheInstanceFree) {
  Folder folder;
  {
    auto first = SingleInstance::acquire(folder.path(), "instance-1");
    ASSERT_EQ(first.outcome, SingleInstance::Outcome::kFirst);
  }
  auto next = SingleInstance::acquire(folder.path(), "instance-1");
  // Destroying the first instance removed its socket and released its lock, so the next acquire
  // takes both without waiting.
  EXPECT_EQ(next.outcome, SingleInstance::Outcome::kFirst) << next.why;
}

TEST(SingleInstanceTest, AnotherUsersConnectionRaisesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Folder folder;
  auto first = SingleInstance::acquire(folder.path(), "instance-1");
  ASSERT_EQ(first.outcome, SingleInstance::Outcome::kFirst);
  // Opened up on purpose, so that the stranger gets as far as the socket.
  ::chmod(folder.path().c_str(), 0755);
  // The socket is opened to everyone as well, so only the peer-uid check in serve() stands between
  // the stranger and a raise.
  const fs::path socket_path = folder.path() / "instance-1.socket";
  ::chmod(socket_path.c_str(), 0666);
  Serving serving(*first.instance);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child drops to another user before it connects; exit codes 2 and 3 mark setup failures,
    // kept apart from the checked result.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    char answer = 0;
    // Closed unanswered.
    ::_exit(::read(fd, &answer, 1) == 0 ? 0 : 4);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // No raise was counted, so the other user's connection never reached on_other_start.
  EXPECT_EQ(serving.raises, 0);
}

}  // namespace
}  // namespace quilmar::shell::x11
