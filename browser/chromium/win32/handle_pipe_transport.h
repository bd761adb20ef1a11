// The protocol pipe as two anonymous-pipe handles. Windows cannot wait on a
// pipe together with window messages, so a reader thread of its own reads
// the browser's end as fast as the bytes come and posts, once per batch,
// to the main thread's queue; the message pump never waits on the pipe, and
// a wait for the browser is a wait for that post, with every window message
// served meanwhile.
//
// Threads: main thread, except the reader thread inside, which only fills
// the buffer and posts through the main thread's facility
// (base::MainThread::post).
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "browser/chromium/devtools_connection.h"

namespace quilmar::browser::chromium::win32 {

// What the reader keeps before it waits for the main thread to take it:
// well above one protocol message, so that it only ever throttles a main
// thread that has fallen behind.
inline constexpr std::size_t kMaxBufferedBytes = 32 * 1024 * 1024;

class HandlePipeTransport final : public PipeTransport {
 public:
  // Takes ownership of both handles and starts the reader thread.
  static base::Result<std::unique_ptr<HandlePipeTransport>> start(HANDLE write_handle,
                                                                  HANDLE read_handle);
  ~HandlePipeTransport() override;

  bool write(std::string_view bytes) override;
  Read read(std::string& out) override;
  base::Status watch(base::MainThread& main_thread, std::function<void()> on_data) override;
  void unwatch(base::MainThread& main_thread) override;

  struct Shared;

 private:
  HandlePipeTransport(HANDLE write_handle, std::shared_ptr<Shared> shared, HANDLE thread);

  HANDLE write_;
  std::shared_ptr<Shared> shared_;
  HANDLE thread_;
};

}  // namespace quilmar::browser::chromium::win32
