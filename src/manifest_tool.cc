// quilmar-manifest: prints the compiled-in application manifest as JSON.
#include <cstdio>
#include <iostream>

#include "src/manifest.h"

int main() {
  const quilmar::AppManifest manifest = quilmar::build_manifest();
  std::cout << quilmar::to_json(manifest).dump(2) << '\n';
  return std::cout.good() ? 0 : 1;
}
