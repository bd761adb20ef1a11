// The program's start-up routine: create the application builder, build the
// manifest on its own worker thread with an 8 MiB stack, hand both to the
// run operation, and turn a failed start into exit status 101 with a fixed
// message on standard error. It never returns: the process ends inside it.
//
// Each step can be replaced, so that a test driver can make it fail where
// the real program would only fail on exhausted resources.
//
// Threads: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/thread.h"
#include "shell/app.h"
#include "src/manifest.h"

namespace quilmar {

inline constexpr std::string_view kThreadFailedText = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kCouldNotStartText = "QUILMAR desktop client could not start";
inline constexpr std::string_view kContextFailedText =
    "the generated application context failed while it was being created";
// Linux keeps 15 bytes of a thread's name; this one fits.
inline constexpr std::string_view kManifestThreadName = "gen-app-context";
inline constexpr std::size_t kManifestStackSize = 8 * 1024 * 1024;

struct StartupSteps {
  std::function<base::Result<shell::AppBuilder>()> create_builder = shell::AppBuilder::create;
  std::function<base::Result<base::Thread>(std::string, std::size_t, std::function<void()>)>
      spawn_thread = base::spawn_thread;
  // Runs on the worker. A failure is an exception.
  std::function<AppManifest()> build_manifest = quilmar::build_manifest;
  // Returns the exit status when the loop ends, or why it could not start.
  std::function<base::Result<std::int32_t>(shell::AppBuilder, AppManifest)> run = run_on_platform;

  // The real run: this build's window system and browser engine.
  static base::Result<std::int32_t> run_on_platform(shell::AppBuilder builder,
                                                    AppManifest manifest);
};

[[noreturn]] void start(const StartupSteps& steps = {});

}  // namespace quilmar
