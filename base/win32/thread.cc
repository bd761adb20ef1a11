#include "base/thread.h"

#include <windows.h>

#include <string>
#include <utility>

#include "base/win32/text.h"

namespace quilmar::base {

struct Thread::State {
  HANDLE handle;
};

namespace {

Error os_error(std::string_view what, DWORD code) {
  return Error(win32::system_error_text(code)).wrap(what);
}

// SetThreadDescription is Windows 10 1607+ and missing from older Wine;
// without it the thread simply stays unnamed.
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetThreadDescriptionFn set_thread_description() {
  static const SetThreadDescriptionFn fn = [] {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr) return SetThreadDescriptionFn{};
    return reinterpret_cast<SetThreadDescriptionFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "SetThreadDescription")));
  }();
  return fn;
}

struct StartData {
  std::wstring name;
  std::function<void()> body;
};

DWORD WINAPI thread_main(void* raw) {
  std::unique_ptr<StartData> data(static_cast<StartData*>(raw));
  if (auto fn = set_thread_description(); fn != nullptr && !data->name.empty()) {
    fn(GetCurrentThread(), data->name.c_str());
  }
  data->body();
  return 0;
}

}  // namespace

void Thread::Joiner::operator()(State* state) const {
  WaitForSingleObject(state->handle, INFINITE);
  CloseHandle(state->handle);
  delete state;
}

Result<Thread> spawn_thread(std::string name, std::size_t stack_size, std::function<void()> body) {
  const std::string what = "cannot start thread \"" + name + "\"";
  auto data = std::make_unique<StartData>(StartData{win32::utf8_to_utf16(name), std::move(body)});
  // As a reservation the size is address space, committed page by page as
  // the stack grows; as a commit it would be charged up front.
  HANDLE handle = CreateThread(nullptr, stack_size, thread_main, data.get(),
                               stack_size != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (handle == nullptr) return os_error(what, GetLastError());
  data.release();  // now owned by the thread
  return Thread(Thread::Handle(new Thread::State{handle}));
}

Result<std::size_t> current_thread_stack_size() {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return static_cast<std::size_t>(high - low);
}

}  // namespace quilmar::base
