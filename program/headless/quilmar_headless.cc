// quilmar-headless URL [--timeout-ms N] [--profile DIR] [--test-scheme]
//                       [--route loopback|fetch] [--browser-arg ARG]...
//
// A developer tool: runs the real run loop, the Chromium engine (headless,
// no window) and the page bridge against URL instead of the play page, and
// prints one JSON line per native-side observation: scheme requests and
// their answers, bridge messages, evaluations, navigations, window events.
// It ends when the page calls window.close() or when the timeout passes.
//
// Every host name but loopback resolves to nothing in the browser it starts.
// --browser-arg adds a switch to the browser's command line (tests use it to
// trust their own certificate and to count their server as public).
// The run's invoke key never appears in the output.
// --test-scheme registers an application scheme `test` (before the
// program's own, as an application's schemes are) for engine checks:
// /size/N answers N bytes from a worker thread, /echo answers the request's
// body.
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "browser/chromium/chromium_engine.h"
#include "program/engine/engine_webviews.h"
#include "program/engine/observation_log.h"
#include "shell/app.h"
#include "shell/headless/headless_backend.h"
#include "shell/main_thread.h"
#include "src/manifest.h"

namespace {

using namespace quilmar;
using Json = nlohmann::ordered_json;

constexpr std::string_view kUsage =
    "usage: quilmar-headless URL [--timeout-ms N] [--profile DIR] [--test-scheme] "
    "[--route loopback|fetch] [--browser-arg ARG]...\n";

// For the signal handler: quit() only stores a flag and writes the wake-up.
shell::HeadlessBackend* ending_backend = nullptr;

void print(Json line) { shell::print_observation(std::move(line)); }

browser::SchemeResponse cors(browser::SchemeResponse response) {
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
  return response;
}

void test_scheme(std::string_view, browser::SchemeRequest request, browser::Responder responder) {
  const std::string path = request.url.serialize();
  const std::string_view tail = std::string_view(path).substr(path.find("localhost") + 9);
  if (request.method.name() == "OPTIONS") {
    return responder.respond(cors(
        {204, {{"Access-Control-Allow-Methods", "*"}, {"Access-Control-Allow-Headers", "*"}}, {}}));
  }
  if (tail.starts_with("/size/")) {
    const std::size_t size = std::strtoull(std::string(tail.substr(6)).c_str(), nullptr, 10);
    // Answered from another thread, as a slow handler would.
    std::thread([size, responder = std::move(responder)]() mutable {
      std::string body(size, '\0');
      for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i % 251);
      responder.respond(
          cors({200, {{"Content-Type", "application/octet-stream"}}, std::move(body)}));
    }).detach();
    return;
  }
  if (tail.starts_with("/echo")) {
    return responder.respond(
        cors({200, {{"Content-Type", "application/octet-stream"}}, std::move(request.body)}));
  }
  responder.respond(cors({404, {}, {}}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  std::string url;
  long timeout_ms = 30000;
  std::optional<std::string> profile;
  bool with_test_scheme = false;
  std::vector<std::string> browser_args;
  auto route = browser::chromium::ProgramRoute::kLoopback;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--timeout-ms" && i + 1 < argc) {
      timeout_ms = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--profile" && i + 1 < argc) {
      profile = argv[++i];
    } else if (arg == "--route" && i + 1 < argc) {
      const std::string_view name = argv[++i];
      if (name != "loopback" && name != "fetch") {
        std::fputs(kUsage.data(), stderr);
        return 2;
      }
      route = name == "fetch" ? browser::chromium::ProgramRoute::kFetch
                              : browser::chromium::ProgramRoute::kLoopback;
    } else if (arg == "--browser-arg" && i + 1 < argc) {
      browser_args.emplace_back(argv[++i]);
    } else if (arg == "--test-scheme") {
      with_test_scheme = true;
    } else if (url.empty() && !arg.starts_with("--")) {
      url = arg;
    } else {
      std::fputs(kUsage.data(), stderr);
      return 2;
    }
  }
  if (url.empty()) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }

  auto builder = shell::AppBuilder::create();
  if (!builder.ok()) {
    std::fprintf(stderr, "%s\n", builder.error().message().c_str());
    return 101;
  }
  shell::redact_in_observations(builder->invoke_key());
  AppManifest manifest = build_manifest();

  auto backend = std::make_shared<shell::HeadlessBackend>();
  // Ended from outside, the run still ends the browser properly: its
  // profile is whole, and no process of it is left behind.
  ending_backend = backend.get();
  struct sigaction on_end {};
  on_end.sa_handler = [](int) { ending_backend->quit(); };
  ::sigaction(SIGTERM, &on_end, nullptr);
  ::sigaction(SIGINT, &on_end, nullptr);
  backend->set_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms));
  backend->observe = [](std::string_view what, shell::NativeWindow window) {
    print({{"type", what}, {"window", window}});
  };
  auto main_thread = std::make_shared<shell::MainThreadLoop>(backend);

  browser::chromium::ChromiumOptions engine_options;
  engine_options.headless = true;
  engine_options.route = route;
  engine_options.extra_arguments = {std::string(browser::chromium::kLoopbackOnlyRules)};
  for (auto& argument : browser_args) engine_options.extra_arguments.push_back(std::move(argument));
  engine_options.observe = [](const Json& observation) { print(observation); };
  auto engine = std::make_shared<browser::chromium::ChromiumEngine>(*main_thread, engine_options);

  bool closed_by_page = false;
  shell::EngineWebviewOptions options;
  options.address = url;
  options.profile_folder = profile;
  if (with_test_scheme) options.app_schemes.emplace_back("test", test_scheme);
  options.closed_by_page = [&closed_by_page, backend](std::string_view label) {
    print({{"type", "closed-by-page"}, {"label", label}});
    closed_by_page = true;
    backend->quit();
  };
  auto factory = std::make_shared<shell::EngineWebviewFactory>(engine, builder->invoke_key(),
                                                               manifest, std::move(options));

  builder->on_event([](shell::Application&, const shell::RunEvent& event) {
    print(shell::describe_event(event));
  });
  auto status = shell::run(std::move(*builder), std::move(manifest),
                           shell::Platform{main_thread, factory, factory->page_events()});
  engine->shut_down();
  const char* reason = closed_by_page               ? "closed-by-page"
                       : backend->deadline_passed() ? "timeout"
                                                    : "loop-ended";
  if (!status.ok()) {
    print({{"type", "end"}, {"reason", "failed"}, {"error", status.error().message()}});
    return 101;
  }
  // Our own process only; the browser's processes are not counted.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  print({{"type", "end"}, {"reason", reason}, {"status", *status}, {"peakRssKb", usage.ru_maxrss}});
  return 0;
}
