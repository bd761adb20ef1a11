// The protocol pipe as two anonymous-pipe handles. Windows cannot wait on a
// pipe together with window messages, so a reader thread of its own reads
// the browser's end as fast as the bytes come and posts, once per batch,
// to the main thread; the message pump never waits on the pipe.
//
// Threads: main thread, except the reader thread inside, which only fills
// the buffer and posts through the MainThreadPort.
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
  // Also runs the messages other threads send to this one's windows: the
  // browser's window is a child of ours, and its thread sends to ours
  // (focus, activation) and waits for the answer; not answering while we
  // wait for the browser would deadlock both.
  void wait(std::chrono::milliseconds timeout) override;
  base::Status watch(MainThreadPort& port, std::function<void()> on_data) override;
  void unwatch(MainThreadPort& port) override;

  // Puts bytes that were read before a connection took the transport back
  // in front of what arrives next.
  void unread(std::string bytes);

  struct Shared;

 private:
  HandlePipeTransport(HANDLE write_handle, std::shared_ptr<Shared> shared, HANDLE thread);

  HANDLE write_;
  std::shared_ptr<Shared> shared_;
  HANDLE thread_;
};

}  // namespace quilmar::browser::chromium::win32
