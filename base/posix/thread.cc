/*
 * Starts POSIX threads with a kernel-visible name and an optional stack size, and joins them when
 * their Thread handle lets go. spawn_thread builds the attributes, moves the name and body into a
 * heap StartData, and passes its raw pointer to pthread_create. thread_main takes that object
 * over, names its own thread and runs the body. The returned Thread holds a State with the pthread
 * handle, which Joiner joins and then deletes.
 */
#include "base/thread.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quilmar::base {

struct Thread::State {
  pthread_t handle;
};

namespace {

// Linux allows 15 bytes plus the terminator; never cut a UTF-8 sequence.
std::string kernel_thread_name(std::string name) {
  constexpr std::size_t kMax = 15;
  if (name.size() <= kMax) return name;
  std::size_t end = kMax;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  name.resize(end);
  return name;
}

struct StartData {
  std::string name;
  std::function<void()> body;
};

extern "C" void* thread_main(void* raw) {
  // Takes back the StartData that spawn_thread released, so it is freed when the body returns.
  std::unique_ptr<StartData> data(static_cast<StartData*>(raw));
  // Named from inside so the name is set before the body runs; failure only
  // loses a debugging aid.
  pthread_setname_np(pthread_self(), data->name.c_str());
  data->body();
  return nullptr;
}

Error os_error(std::string_view what, int code) { return Error(std::strerror(code)).wrap(what); }

}  // namespace

void Thread::Joiner::operator()(State* state) const {
  pthread_join(state->handle, nullptr);
  delete state;
}

Result<Thread> spawn_thread(std::string name, std::size_t stack_size, std::function<void()> body) {
  const std::string what = "cannot start thread \"" + name + "\"";
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return os_error(what, rc);
  if (stack_size != 0) {
    if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
      pthread_attr_destroy(&attr);
      return os_error(what, rc);
    }
  }
  auto data =
      std::make_unique<StartData>(StartData{kernel_thread_name(std::move(name)), std::move(body)});
  pthread_t handle;
  const int rc = pthread_create(&handle, &attr, thread_main, data.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return os_error(what, rc);
  // Only after pthread_create succeeds: on failure `data` still owns the StartData and frees it on
  // return.
  data.release();  // now owned by the thread
  return Thread(Thread::Handle(new Thread::State{handle}));
}

Result<std::size_t> current_thread_stack_size() {
  pthread_attr_t attr;
  if (int rc = pthread_getattr_np(pthread_self(), &attr); rc != 0) {
    return os_error("cannot read the thread's stack size", rc);
  }
  void* address = nullptr;
  std::size_t size = 0;
  // attr is destroyed before rc is checked, so the failure path does not leak it.
  const int rc = pthread_attr_getstack(&attr, &address, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0) return os_error("cannot read the thread's stack size", rc);
  return size;
}

}  // namespace quilmar::base
