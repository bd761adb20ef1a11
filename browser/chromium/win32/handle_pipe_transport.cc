#include "browser/chromium/win32/handle_pipe_transport.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/win32/system_function.h"
#include "base/win32/text.h"

namespace quilmar::browser::chromium::win32 {

namespace {

constexpr DWORD kReadChunk = 64 * 1024;
// How long going away waits for a reader that the browser's end did not
// release; past it the reader is left to finish on its own.
constexpr DWORD kReaderStopWait = 2000;  // milliseconds

}  // namespace

struct HandlePipeTransport::Shared : std::enable_shared_from_this<Shared> {
  explicit Shared(HANDLE read) : read_handle(read) {}

  // Under the mutex: a batch of bytes or the end has arrived; the main
  // thread hears of it once, however many batches come before it runs.
  void arrived() {
    if (main_thread == nullptr || post_pending.exchange(true)) return;
    std::weak_ptr<Shared> weak = weak_from_this();
    auto posted = main_thread->post([weak] {
      auto self = weak.lock();
      if (!self) return;
      self->post_pending.store(false);
      // Copied: the callback may unwatch, which clears the member.
      if (auto on_data = self->on_data) on_data();
    });
    if (!posted.ok()) post_pending.store(false);  // the loop has ended
  }

  HANDLE read_handle;  // the reader thread's, closed when it ends
  std::mutex mutex;
  std::condition_variable room;
  std::string buffer;
  bool ended = false;
  bool stopping = false;
  base::MainThread* main_thread = nullptr;  // while watched
  std::atomic<bool> post_pending{false};
  std::function<void()> on_data;  // main thread only
};

namespace {

DWORD WINAPI reader_thread(void* raw) {
  std::shared_ptr<HandlePipeTransport::Shared> shared(
      std::move(*static_cast<std::shared_ptr<HandlePipeTransport::Shared>*>(raw)));
  delete static_cast<std::shared_ptr<HandlePipeTransport::Shared>*>(raw);
  auto chunk = std::make_unique<char[]>(kReadChunk);
  while (true) {
    DWORD count = 0;
    const BOOL ok = ReadFile(shared->read_handle, chunk.get(), kReadChunk, &count, nullptr);
    std::unique_lock lock(shared->mutex);
    if (!ok) {
      // ERROR_BROKEN_PIPE: the browser has gone; anything else (a
      // cancelled read) ends the pipe as well.
      shared->ended = true;
      shared->arrived();
      break;
    }
    if (count == 0) continue;
    shared->room.wait(
        lock, [&] { return shared->stopping || shared->buffer.size() < kMaxBufferedBytes; });
    if (shared->stopping) break;
    shared->buffer.append(chunk.get(), count);
    shared->arrived();
  }
  CloseHandle(shared->read_handle);
  return 0;
}

}  // namespace

base::Result<std::unique_ptr<HandlePipeTransport>> HandlePipeTransport::start(HANDLE write_handle,
                                                                              HANDLE read_handle) {
  auto shared = std::make_shared<Shared>(read_handle);
  auto* handed = new std::shared_ptr<Shared>(shared);
  HANDLE thread = CreateThread(nullptr, 256 * 1024, reader_thread, handed, 0, nullptr);
  if (thread == nullptr) {
    const DWORD error = GetLastError();
    delete handed;
    CloseHandle(read_handle);
    CloseHandle(write_handle);
    return base::Error(base::win32::system_error_text(error))
        .wrap("failed to start the protocol pipe's reader");
  }
  return std::unique_ptr<HandlePipeTransport>(
      new HandlePipeTransport(write_handle, std::move(shared), thread));
}

HandlePipeTransport::HandlePipeTransport(HANDLE write_handle, std::shared_ptr<Shared> shared,
                                         HANDLE thread)
    : write_(write_handle), shared_(std::move(shared)), thread_(thread) {}

HandlePipeTransport::~HandlePipeTransport() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->main_thread = nullptr;
  }
  shared_->room.notify_all();
  // Our end of the browser's input: a browser still running sees its end.
  CloseHandle(write_);
  // Normally the reader has ended already: the browser's exit broke the
  // pipe. A browser that keeps its end open must not hang us.
  if (WaitForSingleObject(thread_, 0) == WAIT_TIMEOUT) {
    using CancelIo = BOOL(WINAPI*)(HANDLE);
    if (auto cancel =
            base::win32::system_function<CancelIo>(L"kernel32.dll", "CancelSynchronousIo")) {
      cancel(thread_);
    }
    WaitForSingleObject(thread_, kReaderStopWait);
  }
  CloseHandle(thread_);
}

bool HandlePipeTransport::write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    if (!WriteFile(write_, bytes.data(), size, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

PipeTransport::Read HandlePipeTransport::read(std::string& out) {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->buffer.empty()) {
    out.append(shared_->buffer);
    shared_->buffer.clear();
    shared_->room.notify_all();
    return Read::kData;
  }
  if (shared_->ended) return Read::kClosed;
  return Read::kNothing;
}

base::Status HandlePipeTransport::watch(base::MainThread& main_thread,
                                        std::function<void()> on_data) {
  shared_->on_data = std::move(on_data);
  std::lock_guard lock(shared_->mutex);
  shared_->main_thread = &main_thread;
  // What came before the watch is announced now.
  if (!shared_->buffer.empty() || shared_->ended) shared_->arrived();
  return {};
}

void HandlePipeTransport::unwatch(base::MainThread&) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->main_thread = nullptr;
  }
  shared_->on_data = nullptr;
}

}  // namespace quilmar::browser::chromium::win32
