#include "shell/platform.h"

namespace quilmar::shell {

// Until a platform's shell is built in, the program can only report that it
// has nothing to show a window with.
base::Result<Platform> make_platform(const AppBuilder&, const AppManifest&) {
  return base::Error(std::string(kNoWindowSystemText));
}

}  // namespace quilmar::shell
