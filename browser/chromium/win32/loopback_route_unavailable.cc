// Windows has no loopback route of its own: the server is written for
// POSIX sockets and the main thread's poll. LoopbackRoute::open says so, and
// the engine serves the program's hosts through Fetch interception instead
// (intercepted requests never touch the network, so a public page reaches
// them all the same).
#include "browser/chromium/loopback_route.h"

namespace quilmar::browser::chromium {

inline constexpr std::string_view kNoLoopbackRouteText =
    "this platform serves the program's hosts through interception";

base::Result<std::unique_ptr<LoopbackRoute>> LoopbackRoute::open(MainThreadPort&,
                                                                 std::vector<std::string>,
                                                                 RequestHandler, LoopbackLimits) {
  return base::Error(std::string(kNoLoopbackRouteText));
}

LoopbackRoute::~LoopbackRoute() = default;

// Never reached: no route is ever opened.
void LoopbackRoute::answer(std::uint64_t, const ConvertedResponse&) {}
void LoopbackRoute::close(std::uint64_t) {}

}  // namespace quilmar::browser::chromium
