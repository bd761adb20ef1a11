#include "program/platform.h"
#include "program/x11/x11_platform.h"

namespace quilmar::shell {

// The product: always the service's play page, and the browser resolves
// names as the system does.
base::Result<Platform> make_platform(const AppBuilder& builder, const AppManifest& manifest) {
  return x11::make_x11_platform(builder, manifest);
}

}  // namespace quilmar::shell
