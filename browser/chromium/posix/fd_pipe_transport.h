// The protocol pipe as two descriptors, polled by the loop.
//
// Threads: main thread only.
#pragma once

#include <memory>

#include "browser/chromium/devtools_connection.h"

namespace quilmar::browser::chromium {

// Takes ownership of both descriptors; the read end is made non-blocking.
[[nodiscard]] std::unique_ptr<PipeTransport> make_fd_pipe_transport(int write_fd, int read_fd);

}  // namespace quilmar::browser::chromium
