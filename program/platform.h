// The windowing system and browser engine of this build: each platform's
// folder here (x11/, win32/) provides make_platform(); one that cannot start
// (no display) says why, and the program then ends as a failed start. The
// engine's web views need the run's invoke key and the manifest; the window
// system needs the manifest's default window icon.
//
// Threads: main thread.
#pragma once

#include <string_view>

#include "base/error.h"
#include "shell/app.h"

namespace quilmar::shell {

[[nodiscard]] base::Result<Platform> make_platform(const AppBuilder& builder,
                                                   const AppManifest& manifest);

}  // namespace quilmar::shell
