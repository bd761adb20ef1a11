#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace quilmar::base {

Status fill_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // Large requests may come back short and a signal may interrupt; both
    // just mean "ask again for the rest".
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error(std::strerror(errno)).wrap("cannot read random bytes");
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace quilmar::base
