#include "shell/app.h"

#include <utility>

namespace quilmar::shell {

base::Result<AppBuilder> AppBuilder::create() {
  auto key = bridge::InvokeKey::generate();
  if (!key.ok()) return key.error().wrap(kInvokeKeyFailedText);
  return AppBuilder(std::move(*key));
}

Application::Application(AppBuilder builder, AppManifest manifest, Platform platform)
    : manifest_(std::move(manifest)),
      invoke_key_(std::move(builder.invoke_key_)),
      callback_(std::move(builder.callback_)),
      platform_(std::move(platform)) {}

base::Result<std::unique_ptr<Application>> Application::build(AppBuilder builder,
                                                              AppManifest manifest,
                                                              Platform platform) {
  if (!platform.main_thread || !platform.webviews) {
    return base::Error(std::string(kNoPlatformText)).wrap(kRuntimeErrorText);
  }
  const bool any_thread = builder.any_thread_;
  PluginList plugins = std::move(builder.plugins_);
  std::unique_ptr<Application> app(
      new Application(std::move(builder), std::move(manifest), std::move(platform)));

  auto loop = RunLoop::build(app->platform_.main_thread, {.any_thread = any_thread});
  if (!loop.ok()) return loop.error().wrap(kRuntimeErrorText);
  app->loop_ = std::move(*loop);
  app->loop_->context()->set_runtime_present(app->platform_.webviews->runtime_present());

  app->plugins_.with([&](PluginList& list) { list = plugins; });
  for (const auto& plugin : plugins) {
    if (auto ready = plugin->initialize(*app); !ready.ok()) {
      return ready.error().wrap("plugin " + std::string(plugin->name()) + " failed to initialize");
    }
  }
  return app;
}

std::int32_t Application::run() {
  return loop_->run([this](RunLoop&, RunEvent event) { handle(std::move(event)); });
}

void Application::handle(RunEvent event) {
  if (std::holds_alternative<run_event::Ready>(event)) {
    set_up();
    // Ended while its windows were being made (closed, quit, the session
    // ended): the application never became ready.
    if (loop_->ending()) return;
    dispatch(event);
    return;
  }
  if (const auto* webview = std::get_if<run_event::Webview>(&event)) {
    dispatch(event);
    // A path that is not text cannot reach the page; the drag goes unseen.
    if (auto page = page_event(webview->event); page.ok()) {
      emit(EventTarget::webview(webview->label), *page);
    }
    return;
  }
  dispatch(event);
  if (std::holds_alternative<run_event::Exit>(event)) clean_up();
}

void Application::dispatch(const RunEvent& event) {
  // The list is copied under the lock and the hooks run outside it: a hook
  // that posts work on the main thread has it carried out at once, and the
  // events that raises come back here.
  for (const auto& plugin : plugin_list()) plugin->on_event(*this, event);
  if (callback_) callback_(*this, event);
}

void Application::set_up() {
  for (const WindowConfig& config : manifest_.config.app.windows) {
    if (!config.create) continue;
    // The user ended the run while a window was being made (its web view
    // waits for the browser, and the loop goes on meanwhile): what was not
    // made is no failure, and nothing more is made.
    if (loop_->ending()) return;
    if (auto created = create_window_now(config); !created.ok()) {
      if (loop_->ending()) return;
      base::fail_process(std::string(kSetupFailedText) + " " + created.error().message());
    }
  }
  // The asset store needs no set-up with an empty asset table, and this
  // program has no set-up hook of its own.
}

base::Status Application::create_window_now(const WindowConfig& config) {
  const auto& context = loop_->context();
  const WindowId id = context->next_window_id();
  const WebviewId webview_id = context->next_webview_id();
  if (auto created = loop_->create_window(id, config); !created.ok()) {
    return created.error().wrap(kRuntimeErrorText);
  }
  WindowStore& windows = loop_->windows();
  const std::string label = config.label;
  windows.add_listener(id,
                       [this, label](const WindowEvent& event) { manager_listener(label, event); });
  emit(EventTarget::any(), {std::string(kEventWindowCreated), {{"label", label}}});

  const EventLoopProxy proxy = loop_->proxy();
  WebviewRequest request;
  request.window = id;
  request.id = webview_id;
  request.native_window = windows.native_window(id).value_or(0);
  request.config = &config;
  request.client_size = loop_->backend().client_size(request.native_window);
  request.current_client_size = [this, native = request.native_window] {
    return loop_->backend().client_size(native);
  };
  request.theme = loop_->backend().theme(request.native_window);
  request.runtime_present = context->runtime_present();
  request.navigation = [this, label](std::string_view url) { return allow_navigation(label, url); };
  request.page_load = [this, label](bool started, std::string_view url) {
    page_loaded(label, started, url);
  };
  request.proxy = &proxy;
  windows.expect_webview(id);
  auto webview = platform_.webviews->create(request);
  if (!webview.ok()) return webview.error().wrap(kRuntimeErrorText);
  windows.attach_webview(id, webview_id, label, std::move(*webview));
  loop_->catch_up(id, request.theme);
  emit(EventTarget::any(), {std::string(kEventWebviewCreated), {{"label", label}}});
  return {};
}

Application::PluginList Application::plugin_list() {
  // Copied under the lock, used outside it: a hook may ask the application
  // for anything, the plug-in store included.
  return plugins_.with([](PluginList& list) { return list; });
}

bool Application::allow_navigation(const std::string& webview_label, std::string_view url) {
  // A web view not attached (yet) is allowed.
  if (!loop_->windows().has_webview(webview_label)) return true;
  auto parsed = base::parse_url(url);
  if (!parsed.ok()) return true;
  for (const auto& plugin : plugin_list()) {
    if (!plugin->on_navigation(*this, webview_label, *parsed)) return false;
  }
  return true;
}

void Application::page_loaded(const std::string& webview_label, bool started,
                              std::string_view url) {
  // The application's own page-load hook: none in this program.
  for (const auto& plugin : plugin_list()) plugin->on_page_load(*this, webview_label, started, url);
}

void Application::manager_listener(const std::string& label, const WindowEvent& event) {
  const EventTarget target = EventTarget::window(label);
  if (const auto* close = std::get_if<window_event::CloseRequested>(&event)) {
    // A page that listens for the close request decides for itself.
    if (platform_.page_events &&
        platform_.page_events->has_listener(kEventCloseRequested, target)) {
      close->hold_back.send();
    }
  }
  emit(target, page_event(event));
}

void Application::emit(const EventTarget& target, const PageEvent& event) {
  if (platform_.page_events) platform_.page_events->emit(target, event);
}

void Application::clean_up() {
  // The process ends next: no window of it stays on the screen meanwhile.
  for (WindowId id : loop_->windows().ids()) loop_->hide(id);
}

base::Result<std::int32_t> run(AppBuilder builder, AppManifest manifest, Platform platform) {
  auto app = Application::build(std::move(builder), std::move(manifest), std::move(platform));
  if (!app.ok()) return app.error();
  return (*app)->run();
}

}  // namespace quilmar::shell
