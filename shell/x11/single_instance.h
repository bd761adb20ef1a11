// One running client per user and profile. The first start takes a lock
// and listens on a socket, both in a folder that only our user can enter
// (instance_folder(): $XDG_RUNTIME_DIR/xyz.quilmar.client, or
// /tmp/xyz.quilmar.client-<uid>; mode 0700, owned by us); a later start
// finds the lock taken, connects, and the running client brings its window
// to the front. The lock goes with the process that holds it, so a crashed
// client never blocks the next start.
//
// Nobody else can take the names first: another account can neither create
// nor open anything in the folder, and a folder that is not ours as it must
// be is not used. The running client still checks each peer's user
// (SO_PEERCRED) before it raises its window, and raises it at most once a
// second. In doubt (no usable folder, a peer that does not answer) the
// start goes on: a second client is better than none.
//
// Threads: main thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quilmar::shell::x11 {

// How long a later start waits for the running client's answer.
inline constexpr std::chrono::milliseconds kInstanceAnswerTimeout{5000};
// Raises closer together than this are one raise.
inline constexpr auto kRaiseInterval = std::chrono::seconds(1);

// The folder that holds the instance's lock and socket, created if needed;
// none when it cannot be had as only ours (then no instance is guarded).
// `runtime_dir` is $XDG_RUNTIME_DIR's value, `temp_dir` the fallback's
// parent ("/tmp"), `identifier` the application's.
[[nodiscard]] std::optional<std::filesystem::path> instance_folder(std::string_view runtime_dir,
                                                                   std::string_view temp_dir,
                                                                   std::string_view identifier,
                                                                   unsigned uid);

class SingleInstance {
 public:
  enum class Outcome {
    kFirst,        // this start holds the instance (instance() is set)
    kOtherRaised,  // a running client answered: end this start with 0
    kUnguarded,    // in doubt: start without guarding the instance
  };
  struct Acquired {
    Outcome outcome = Outcome::kUnguarded;
    std::unique_ptr<SingleInstance> instance;
    std::string why;  // for kUnguarded
  };
  // `stem` names this profile's files in `folder` (instance_file_stem()).
  static Acquired acquire(const std::filesystem::path& folder, std::string_view stem,
                          std::chrono::milliseconds answer_timeout = kInstanceAnswerTimeout);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The listening socket: readable when a later start connected.
  [[nodiscard]] int fd() const { return listener_; }
  // Answers every waiting start of our own user; on_other_start runs at
  // most once per kRaiseInterval. Connections of other users are closed
  // unanswered. Never blocks.
  void serve(const std::function<void()>& on_other_start);

 private:
  SingleInstance(int lock, int listener, std::filesystem::path socket)
      : lock_(lock), listener_(listener), socket_(std::move(socket)) {}

  int lock_;
  int listener_;
  std::filesystem::path socket_;
  std::optional<std::chrono::steady_clock::time_point> last_raise_;
};

}  // namespace quilmar::shell::x11
