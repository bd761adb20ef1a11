/*
 * Keeps a single running client per identifier, user and profile folder. acquire derives a mutex
 * name and a file-mapping name from instance_object_name, and both objects are created with a
 * descriptor that admits only the user and SYSTEM. The first start holds the mutex, makes a
 * message-only window and writes its process id and window handle into the mapping. A later start
 * finds the mutex taken, reads that record and sends the registered raise message to the window.
 * It reports kOtherRaised only when the answer is kRaisedAnswer. Destroying the SingleInstance
 * releases the window, the mapping and the mutex.
 */
#include "shell/win32/single_instance.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

#include "base/ascii.h"
#include "base/win32/callback_guard.h"
#include "base/win32/text.h"
#include "shell/win32/win32_backend.h"

namespace quilmar::shell::win32 {

namespace {

constexpr wchar_t kInstanceWindowClass[] = L"QUILMAR Instance";
// Marks a record written by a first start; a zeroed view fails the comparison.
constexpr std::uint32_t kRecordMagic = 0x51494e53;  // "QINS"

// What the mapping tells a later start.
struct Record {
  std::uint32_t magic;
  std::uint32_t process;
  // Fixed-width fields keep the record's layout independent of pointer size.
  std::uint64_t window;
};

// Frees what LocalAlloc gave.
struct LocalMemory {
  void* memory = nullptr;
  ~LocalMemory() {
    if (memory != nullptr) LocalFree(memory);
  }
};

// The SID of the user this process runs as, as a string; none when the
// token cannot be read.
std::optional<std::wstring> user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  // The first call only learns the size; the second fills the buffer.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  std::optional<std::wstring> sid;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    LocalMemory text;
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    if (ConvertSidToStringSidW(user->User.Sid, reinterpret_cast<LPWSTR*>(&text.memory))) {
      // The text is copied into the optional before LocalMemory frees it at the end of the block.
      sid = static_cast<const wchar_t*>(text.memory);
    }
  }
  CloseHandle(token);
  return sid;
}

// Whether the kernel object's owner is the user `sid` names.
bool owned_by(HANDLE object, const std::wstring& sid) {
  PSID owner = nullptr;
  LocalMemory descriptor;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor.memory) != ERROR_SUCCESS ||
      owner == nullptr) {
    // An owner that cannot be read counts as not owned.
    return false;
  }
  LocalMemory expected;
  if (!ConvertStringSidToSidW(sid.c_str(), &expected.memory)) return false;
  return EqualSid(owner, expected.memory) != FALSE;
}

std::string error_text(std::string_view what) {
  return std::string(what) + ": " + base::win32::system_error_text(GetLastError());
}

}  // namespace

std::wstring instance_object_name(std::string_view identifier, std::wstring_view user_sid,
                                  std::string_view profile) {
  // FNV-1a over the folder as Windows compares it.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : profile) {
    // Slashes become backslashes and ASCII letters become lower-case, so C:/Data and c:\data hash
    // alike.
    hash ^= static_cast<unsigned char>(c == '/' ? '\\' : base::to_ascii_lower(c));
    hash *= 0x100000001b3ull;
  }
  wchar_t text[24];
  // The 64-bit hash is written as sixteen zero-padded hex digits.
  std::swprintf(text, 24, L"%016llx", static_cast<unsigned long long>(hash));
  // The identifier, the SID and the hash are joined by dots.
  return base::win32::utf8_to_utf16(identifier) + L"." + std::wstring(user_sid) + L"." + text;
}

SingleInstance::Acquired SingleInstance::acquire(std::string_view identifier,
                                                 std::string_view profile,
                                                 std::function<void()> on_other_start,
                                                 std::chrono::milliseconds answer_timeout) {
  Acquired acquired;
  const auto sid = user_sid();
  if (!sid) {
    acquired.why = error_text("cannot read the user's SID");
    return acquired;
  }
  const std::wstring name = L"Local\\" + instance_object_name(identifier, *sid, profile);
  const std::wstring mapping_name = name + L".window";
  // Ours only: our user owns it, and only our user and SYSTEM may open it.
  LocalMemory descriptor;
  const std::wstring sddl = L"O:" + *sid + L"D:P(A;;GA;;;" + *sid + L")(A;;GA;;;SY)";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor.memory, nullptr)) {
    acquired.why = error_text("cannot make the instance's security descriptor");
    return acquired;
  }
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.memory, FALSE};

  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  // Initial ownership is requested. If the name already exists, that request is ignored and
  // GetLastError reports ERROR_ALREADY_EXISTS.
  instance->mutex_ = CreateMutexW(&attributes, TRUE, name.c_str());
  if (instance->mutex_ == nullptr) {
    // ERROR_ACCESS_DENIED: another account took the name first.
    acquired.why = error_text("cannot open the instance's mutex");
    return acquired;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Rejects a mutex of this name that was made under another account.
    if (!owned_by(instance->mutex_, *sid)) {
      acquired.why = "the instance's mutex belongs to another account";
      return acquired;
    }
    // Held by a running client, or left by one that ended (abandoned).
    const auto answer_by = std::chrono::steady_clock::now() + answer_timeout;
    const UINT raise = RegisterWindowMessageW(kRaiseMessageName);
    // A zero timeout only polls. WAIT_OBJECT_0 or WAIT_ABANDONED means the earlier holder is gone
    // and this start now owns the mutex.
    DWORD wait = WaitForSingleObject(instance->mutex_, 0);
    while (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          answer_by - std::chrono::steady_clock::now());
      // Every pass shares one deadline. With a 3000 ms timeout and 1200 ms already gone, left is
      // 1800 ms, and that is also the most SendMessageTimeoutW may wait.
      if (left.count() <= 0) {
        acquired.why = "the running client did not answer";
        return acquired;
      }
      // The running client publishes its window once it has made it.
      if (HANDLE mapping =
              OpenFileMappingW(FILE_MAP_READ | READ_CONTROL, FALSE, mapping_name.c_str())) {
        Record record{};
        const bool ours = owned_by(mapping, *sid);
        if (const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(Record))) {
          // The record is copied out so the view can be unmapped at once; a failed map leaves it
          // zeroed, which fails the magic check.
          record = *static_cast<const Record*>(view);
          UnmapViewOfFile(view);
        }
        CloseHandle(mapping);
        const auto window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(record.window));
        DWORD process = 0;
        // The window must still belong to the recorded process. This rejects a stale handle that
        // now names another process's window.
        if (ours && record.magic == kRecordMagic && GetWindowThreadProcessId(window, &process) &&
            process == record.process) {
          // We were started by the user, so we may let the running client
          // take the foreground.
          AllowSetForegroundWindow(process);
          DWORD_PTR answer = 0;
          // SMTO_ABORTIFHUNG gives up on a hung client. Any answer other than kRaisedAnswer counts
          // as failure.
          if (SendMessageTimeoutW(window, raise, 0, 0, SMTO_ABORTIFHUNG,
                                  static_cast<UINT>(left.count()), &answer) != 0 &&
              static_cast<LRESULT>(answer) == kRaisedAnswer) {
            acquired.outcome = Outcome::kOtherRaised;
            return acquired;
          }
          acquired.why = error_text("the running client did not answer its window's message");
          return acquired;
        }
      }
      // Also notices a client that ends meanwhile: then the mutex is ours.
      wait = WaitForSingleObject(instance->mutex_, 50);
    }
  }

  // The first start: make the window later starts ask, and publish it.
  static const bool registered = [] {
    // Runs once per process; if registration fails, it stays failed for every later acquire.
    WNDCLASSEXW type{};
    type.cbSize = sizeof(type);
    type.lpfnWndProc = window_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = kInstanceWindowClass;
    return RegisterClassExW(&type) != 0;
  }();
  instance->raise_message_ = RegisterWindowMessageW(kRaiseMessageName);
  instance->on_other_start_ = std::move(on_other_start);
  if (registered) {
    // HWND_MESSAGE makes a message-only window, which has no display but still receives messages
    // sent to its handle.
    instance->window_ = CreateWindowExW(0, kInstanceWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                        nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  if (instance->window_ == nullptr) {
    acquired.why = error_text("cannot make the instance's window");
    return acquired;
  }
  // Set before the record publishes the handle, so the procedure finds self before any later start
  // can send to it.
  SetWindowLongPtrW(instance->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(instance.get()));
  instance->mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                          sizeof(Record), mapping_name.c_str());
  // An existing mapping owned by another account is dropped rather than written.
  if (instance->mapping_ != nullptr && GetLastError() == ERROR_ALREADY_EXISTS &&
      !owned_by(instance->mapping_, *sid)) {
    CloseHandle(instance->mapping_);
    instance->mapping_ = nullptr;
  }
  if (instance->mapping_ != nullptr) {
    if (void* view = MapViewOfFile(instance->mapping_, FILE_MAP_WRITE, 0, 0, sizeof(Record))) {
      *static_cast<Record*>(view) = {kRecordMagic, GetCurrentProcessId(),
                                     reinterpret_cast<std::uintptr_t>(instance->window_)};
      UnmapViewOfFile(view);
    }
  }
  // Without the mapping, later starts cannot find us and start unguarded;
  // this one still holds the instance.
  acquired.outcome = Outcome::kFirst;
  acquired.instance = std::move(instance);
  return acquired;
}

SingleInstance::~SingleInstance() {
  // The window goes first, so no raise message can reach this object while it is being torn down.
  if (window_ != nullptr) DestroyWindow(window_);
  if (mapping_ != nullptr) CloseHandle(mapping_);
  // Closing the mutex while this thread still owns it leaves it abandoned, which a later start's
  // wait accepts as free.
  if (mutex_ != nullptr) CloseHandle(mutex_);
}

LRESULT CALLBACK SingleInstance::window_procedure(HWND window, UINT message, WPARAM wparam,
                                                  LPARAM lparam) {
  auto* self = reinterpret_cast<SingleInstance*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages that arrive before GWLP_USERDATA is set read null and go to the default procedure.
  if (self == nullptr || message != self->raise_message_) {
    return DefWindowProcW(window, message, wparam, lparam);
  }
  return base::win32::guard_callback(kRaisedAnswer, [&]() -> LRESULT {
    const auto now = std::chrono::steady_clock::now();
    // Starts within kRaiseInterval of the last hook call still receive kRaisedAnswer but do not
    // run the hook again.
    if (!self->raised_ || now - self->last_raise_ >= kRaiseInterval) {
      self->raised_ = true;
      self->last_raise_ = now;
      if (self->on_other_start_) self->on_other_start_();
    }
    return kRaisedAnswer;
  });
}

// Enumerates only the calling thread's top-level windows, so it finds the main window only on the
// thread that made it.
void raise_main_window() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM out) -> BOOL {
        wchar_t name[32] = {};
        GetClassNameW(window, name, 32);
        // Skips windows of other classes and hidden windows; returning FALSE stops the enumeration
        // at the first match.
        if (std::wstring_view(name) != kWindowClassName || !IsWindowVisible(window)) return TRUE;
        *reinterpret_cast<HWND*>(out) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  if (found == nullptr) return;
  // A minimised window is restored before it is brought to the foreground.
  if (IsIconic(found)) ShowWindow(found, SW_RESTORE);
  SetForegroundWindow(found);
}

}  // namespace quilmar::shell::win32
