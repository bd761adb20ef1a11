/*
 * Copies the build-time icon table into a new vector on each call.
 */
#include "shell/x11/window_icon.h"

#include "shell/x11/window_icon_data.h"

namespace quilmar::shell::x11 {

std::vector<long> window_icon_property() {
  return std::vector<long>(std::begin(kWindowIconData), std::end(kWindowIconData));
}

}  // namespace quilmar::shell::x11
