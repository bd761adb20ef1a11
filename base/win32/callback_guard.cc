/*
 * Holds one failure per thread: the first kept one stays until take returns it and empties the
 * slot.
 */
#include "base/win32/callback_guard.h"

namespace quilmar::base::win32 {

namespace {
thread_local std::exception_ptr g_failure;
}  // namespace

void keep_callback_failure(std::exception_ptr failure) {
  if (!g_failure) g_failure = std::move(failure);
}

std::exception_ptr take_callback_failure() { return std::exchange(g_failure, nullptr); }

}  // namespace quilmar::base::win32
