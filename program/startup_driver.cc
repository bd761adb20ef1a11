// Runs the real start-up routine with one step replaced, chosen by the first
// argument, so that tests can watch a whole process start and end: its exit
// status, its standard output (the application events, one a line) and its
// standard error. The product itself reads no arguments.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "program/startup.h"
#include "shell/fake_backend.h"

namespace {

using namespace quilmar;

void print(const std::string& line) { std::printf("%s\n", line.c_str()); }

std::string describe(const shell::RunEvent& event) {
  using namespace shell::run_event;
  if (std::holds_alternative<Ready>(event)) return "ready";
  if (std::holds_alternative<Exit>(event)) return "exit";
  if (const auto* e = std::get_if<ExitRequested>(&event)) {
    return e->code ? "exit requested " + std::to_string(*e->code) : "exit requested";
  }
  if (const auto* e = std::get_if<Window>(&event)) {
    return e->label + " " + shell::page_event(e->event).name;
  }
  return "other";
}

// The run operation over the fake window system, with a script of what the
// user or the system does.
StartupSteps with_fake_platform(std::function<void(shell::FakeBackend&)> script,
                                bool fail_in_handler = false) {
  StartupSteps steps;
  steps.run = [script, fail_in_handler](shell::AppBuilder builder, AppManifest manifest) {
    auto backend = std::make_shared<shell::FakeBackend>();
    backend->starve_after = std::chrono::milliseconds(20000);
    script(*backend);
    builder.on_event([fail_in_handler](shell::Application&, const shell::RunEvent& event) {
      print(describe(event));
      if (fail_in_handler && std::holds_alternative<shell::run_event::Ready>(event)) {
        throw std::runtime_error("the ready handler failed");
      }
    });
    return shell::run(std::move(builder), std::move(manifest),
                      {std::make_shared<shell::MainThreadLoop>(backend),
                       std::make_shared<shell::FakeWebviewFactory>(), nullptr});
  };
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "real";
  constexpr shell::NativeWindow kMain = shell::FakeBackend::kFirstWindow;
  StartupSteps steps;
  int spawned = 0;  // lives as long as `steps`, which counts into it
  if (mode == "real") {
    // This build's own platform.
  } else if (mode == "run-fails") {
    steps.run = [](shell::AppBuilder, AppManifest) -> base::Result<std::int32_t> {
      return base::Error("the window system went away");
    };
  } else if (mode == "no-thread") {
    steps.spawn_thread = [](std::string, std::size_t,
                            std::function<void()>) -> base::Result<base::Thread> {
      return base::Error("Resource temporarily unavailable");
    };
  } else if (mode == "worker-fails") {
    steps.build_manifest = []() -> AppManifest { throw std::runtime_error("out of memory"); };
  } else if (mode == "stack") {
    steps.spawn_thread = [&spawned](std::string name, std::size_t size,
                                    std::function<void()> body) {
      ++spawned;
      return base::spawn_thread(std::move(name), size, std::move(body));
    };
    steps.build_manifest = [] {
      auto size = base::current_thread_stack_size();
      print("worker stack " + (size.ok() ? std::to_string(*size) : size.error().message()));
      return build_manifest();
    };
    steps.run = [&spawned](shell::AppBuilder, AppManifest manifest) -> base::Result<std::int32_t> {
      print("threads spawned before run: " + std::to_string(spawned));
      print("windows in the manifest: " + std::to_string(manifest.config.app.windows.size()));
      return 0;
    };
  } else if (mode == "close") {
    steps = with_fake_platform([](shell::FakeBackend& backend) {
      backend.window_event(kMain, shell::native_event::CloseRequested{});
    });
  } else if (mode == "quit") {
    steps = with_fake_platform([](shell::FakeBackend& backend) { backend.quit(); });
  } else if (mode == "session-end") {
    steps = with_fake_platform([](shell::FakeBackend& backend) { backend.end_session(); });
  } else if (mode == "handler-fails") {
    steps = with_fake_platform([](shell::FakeBackend&) {}, /*fail_in_handler=*/true);
  } else {
    std::fprintf(stderr, "unknown mode\n");
    return 2;
  }
  start(steps);
}
