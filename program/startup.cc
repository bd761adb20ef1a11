/*
 * Starts the process in a fixed order: create the builder, build the manifest on a separate worker
 * thread, join that thread, then run. Every failure ends the process through fail_process or
 * end_process. A failed builder, a thread that cannot be created, and a failed run each print
 * their message. A failed manifest prints only the fixed context text.
 */
#include "program/startup.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "base/fatal.h"
#include "program/platform.h"

namespace quilmar {

// A platform that cannot start is returned as the run's error, so start reports it like any other
// failed run.
base::Result<std::int32_t> StartupSteps::run_on_platform(shell::AppBuilder builder,
                                                         AppManifest manifest) {
  auto platform = shell::make_platform(builder, manifest);
  if (!platform.ok()) return platform.error();
  return shell::run(std::move(builder), std::move(manifest), std::move(*platform));
}

void start(const StartupSteps& steps) {
  auto builder = steps.create_builder();
  if (!builder.ok()) base::fail_process(builder.error().message());

  // Only the finished manifest crosses to this thread, through the join.
  std::optional<AppManifest> manifest;
  // Written only on the worker and read only after the join, which orders the write before the
  // read.
  bool worker_failed = false;
  auto worker = steps.spawn_thread(
      std::string(kManifestThreadName), kManifestStackSize, [&steps, &manifest, &worker_failed] {
        // Exceptions are caught on the worker so each one is reported under the thread's name and
        // reaches the main thread only as the flag.
        try {
          manifest.emplace(steps.build_manifest());
        } catch (const std::exception& failure) {
          base::write_failure_report(kManifestThreadName, failure.what());
          worker_failed = true;
        } catch (...) {
          base::write_failure_report(kManifestThreadName, "unknown failure");
          worker_failed = true;
        }
      });
  if (!worker.ok()) {
    base::fail_process(std::string(kThreadFailedText) + ": " + worker.error().message());
  }
  worker->join();
  // The second test also covers a body that returned without filling the manifest. The failure's
  // own text has already gone to the report, so only the fixed message is printed.
  if (worker_failed || !manifest) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(kContextFailedText.size()),
                 kContextFailedText.data());
    base::end_process(base::kFailureExitStatus);
  }

  // Starts as a success so that status holds a value before the try block assigns it.
  base::Result<std::int32_t> status = 0;
  try {
    status = steps.run(std::move(*builder), std::move(*manifest));
  } catch (const std::exception& failure) {
    // A failure inside a handler, raised again by the loop after its reset.
    base::fail_process(failure.what());
  } catch (...) {
    base::fail_process("unknown failure");
  }
  if (!status.ok()) {
    base::fail_process(std::string(kCouldNotStartText) + ": " + status.error().message());
  }
  // The loop's own exit status becomes the process's exit status.
  base::end_process(*status);
}

}  // namespace quilmar
