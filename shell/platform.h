// The windowing system and browser engine of this build. Each platform's
// shell provides make_platform(); a build without one says so, and the
// program then ends as a failed start. The engine's web views need the
// run's invoke key and the manifest; the window system needs the manifest's
// default window icon.
//
// Threads: main thread.
#pragma once

#include <string_view>

#include "base/error.h"
#include "shell/app.h"

namespace quilmar::shell {

inline constexpr std::string_view kNoWindowSystemText = "this build has no window system backend";

[[nodiscard]] base::Result<Platform> make_platform(const AppBuilder& builder,
                                                   const AppManifest& manifest);

}  // namespace quilmar::shell
