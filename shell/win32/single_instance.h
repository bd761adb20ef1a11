// One running client per user and profile on Windows. The first start
// creates a named mutex in the session's namespace (Local\), named after
// the user's SID and the profile folder, and holds it for the life of the
// process; beside it a named file mapping tells later starts the process
// and the message-only window to ask. A later start finds the mutex held,
// lets the running process take the foreground (AllowSetForegroundWindow)
// and sends the window "QUILMAR::RaiseMsg"; the running client brings its
// window to the front and answers, and the later start ends with 0. A
// crashed client leaves an abandoned mutex, which the next start takes.
//
// Both objects are created with a security descriptor that makes our user
// their owner and grants only our user and SYSTEM. A name another account
// took first (it cannot be opened, or its owner is not our user), a running
// client that does not answer, or anything else in doubt lets this start go
// on unguarded: a second client is better than none.
//
// This must run before the browser starts: the browser's own per-profile
// singleton would hand a second browser's command line to the first.
//
// Threads: main thread only (the window it makes is answered by that
// thread's message pump, and by the waits that handle sent messages).
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quilmar::shell::win32 {

// How long a later start waits for the running client's answer.
inline constexpr std::chrono::milliseconds kInstanceAnswerTimeout{5000};
// Raises closer together than this are one raise.
inline constexpr std::chrono::milliseconds kRaiseInterval{1000};
// The message a later start sends the running client's instance window.
inline constexpr wchar_t kRaiseMessageName[] = L"QUILMAR::RaiseMsg";
// What the running client answers it with.
inline constexpr LRESULT kRaisedAnswer = 0x51554c;

// The objects' name, without the namespace: the application identifier,
// the user's SID and a fixed-length hash of the profile folder (compared as
// Windows compares paths: any case, either slash).
[[nodiscard]] std::wstring instance_object_name(std::string_view identifier,
                                                std::wstring_view user_sid,
                                                std::string_view profile);

class SingleInstance {
 public:
  enum class Outcome {
    kFirst,        // this start holds the instance (instance is set)
    kOtherRaised,  // a running client answered: end this start with 0
    kUnguarded,    // in doubt: start without guarding the instance
  };
  struct Acquired {
    Outcome outcome = Outcome::kUnguarded;
    std::unique_ptr<SingleInstance> instance;
    std::string why;  // for kUnguarded
  };
  // `on_other_start` runs on the main thread when a later start asks, at
  // most once per kRaiseInterval.
  static Acquired acquire(std::string_view identifier, std::string_view profile,
                          std::function<void()> on_other_start,
                          std::chrono::milliseconds answer_timeout = kInstanceAnswerTimeout);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance() = default;
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  HANDLE mutex_ = nullptr;
  HANDLE mapping_ = nullptr;
  HWND window_ = nullptr;
  UINT raise_message_ = 0;
  std::function<void()> on_other_start_;
  std::chrono::steady_clock::time_point last_raise_{};
  bool raised_ = false;
};

// Brings this thread's first visible "Shell Window" to the front (restored
// when minimized): what a later start asks of the running client.
void raise_main_window();

}  // namespace quilmar::shell::win32
