#include "src/default_icon.h"

namespace quilmar {

// Linux executables carry no icon resource; the X11 shell installs the
// drawn icons instead.
base::Result<Icon> load_default_window_icon() {
  return base::Error("this platform's executables carry no icon resource");
}

}  // namespace quilmar
