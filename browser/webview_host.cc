#include "browser/webview_host.h"

#include <algorithm>
#include <utility>

#include "base/fatal.h"
#include "browser/offline_page.h"

namespace quilmar::browser {

namespace {

// An engine failure in the form the framework reports it.
base::Error creation_error(const base::Error& engine_error) {
  return engine_error.wrap(engine_error_text()).wrap(kCreateFailedText);
}

#define QUILMAR_TRY_STEP(expr)                          \
  do {                                                  \
    if (auto step_status = (expr); !step_status.ok()) { \
      return creation_error(step_status.error());       \
    }                                                   \
  } while (false)

}  // namespace

std::string browser_arguments(const WebviewAttributes& attributes) {
  if (attributes.additional_browser_arguments) return *attributes.additional_browser_arguments;
  std::string arguments(kDefaultBrowserArguments);
  if (attributes.autoplay) arguments += kAutoplayArgument;
  if (attributes.proxy) {
    arguments += attributes.proxy->kind == Proxy::Kind::kHttp ? " --proxy-server=http://"
                                                              : " --proxy-server=socks5://";
    arguments += attributes.proxy->host + ":" + std::to_string(attributes.proxy->port);
  }
  return arguments;
}

// ---- WebContextTable ----------------------------------------------------------

void WebContextTable::check_poisoned() const {
  if (poisoned_) base::fail_process(kPoisonedWebContextText);
}

std::unique_lock<std::mutex> WebContextTable::lock() {
  std::unique_lock lock(mutex_);
  check_poisoned();
  return lock;
}

void WebContextTable::join(const std::unique_lock<std::mutex>&,
                           const std::optional<std::string>& folder, const std::string& label) {
  auto& labels = entries_[folder];
  for (const auto& l : labels) {
    if (l == label) return;
  }
  labels.push_back(label);
}

// ---- HostedWebview -----------------------------------------------------------

HostedWebview::HostedWebview(std::string label, std::unique_ptr<EngineController> controller,
                             std::shared_ptr<const SchemeTable> schemes, bool secure_schemes)
    : label_(std::move(label)),
      controller_(std::move(controller)),
      schemes_(std::move(schemes)),
      secure_schemes_(secure_schemes) {}

HostedWebview::~HostedWebview() { release(); }

base::Status HostedWebview::set_theme(ColorScheme scheme) {
  if (closed_) return {};
  return controller_->webview().set_preferred_color_scheme(scheme);
}

base::Status HostedWebview::resize(std::uint32_t width, std::uint32_t height) {
  if (closed_) return {};
  return controller_->set_bounds({0, 0, width, height});
}

base::Status HostedWebview::parent_moved() {
  if (closed_) return {};
  return controller_->notify_parent_moved();
}

base::Status HostedWebview::focus() {
  if (closed_) return {};
  return controller_->move_focus();
}

base::Status HostedWebview::evaluate(std::string_view script, EvaluationCallback done) {
  // A web view whose content is gone ignores scripts, as a closed one would.
  if (closed_) return {};
  return controller_->webview().evaluate(script, std::move(done));
}

void HostedWebview::remove_content() { release(); }

bool HostedWebview::same_origin_as_home(std::string_view uri) const {
  auto home = base::parse_url(home_);
  auto other = base::parse_url(uri);
  return home.ok() && other.ok() && home->origin() == other->origin();
}

void HostedWebview::navigation_failed(std::string_view uri, std::string_view error) {
  // Only the service's own pages: another site that is down keeps the
  // browser's word for it.
  if (closed_ || !same_origin_as_home(uri)) return;
  ++unreachable_in_a_row_;
  const OfflinePage page{OfflinePage::Kind::kUnreachable, std::string(uri), unreachable_in_a_row_,
                         std::string(error)};
  (void)controller_->webview().navigate(offline_page_address(page));
}

void HostedWebview::page_loaded(bool started, std::string_view uri) {
  if (!started && same_origin_as_home(uri)) unreachable_in_a_row_ = 0;
}

void HostedWebview::navigation_starting(std::string_view uri) {
  // The stopped form loads the play page only when the user asks it to.
  if (stopped_ && same_origin_as_home(uri)) stopped_ = false;
}

HostedWebview::Count HostedWebview::count_loss(ContentLoss loss) {
  const auto now = clock_();
  while (!losses_.empty() && now - losses_.front().when >= kLossWindow) losses_.pop_front();
  losses_.push_back({now, loss});
  const auto browsers =
      static_cast<std::size_t>(std::count_if(losses_.begin(), losses_.end(), [](const Loss& l) {
        return l.what == ContentLoss::kBrowser;
      }));
  if (losses_.size() < kLossesBeforeGivingUp) return {false, browsers};
  // Given up: the count starts again after the user's Retry.
  losses_.clear();
  stopped_ = true;
  return {true, browsers};
}

void HostedWebview::content_lost(ContentLoss loss) {
  // A restart reports its own browser; once given up, the stopped form
  // waits for the user whatever else is lost.
  if (closed_ || restarting_ || stopped_) return;
  const Count count = count_loss(loss);
  if (loss == ContentLoss::kRenderer) {
    if (count.give_up) {
      show_stopped_form();
    } else {
      (void)controller_->webview().reload();
    }
    return;
  }
  // The pause doubles with each browser lost lately, this one included.
  auto pause = kFirstRestartPause;
  for (std::size_t i = 1; i < count.browsers && pause < kLongestRestartPause; ++i) pause *= 2;
  restart_browser(std::min(pause, kLongestRestartPause));
}

void HostedWebview::restart_browser(std::chrono::milliseconds pause) {
  restarting_ = true;
  // Nothing can be shown without a browser. The controller calls back only
  // while it, and so this web view, lives.
  controller_->restart(pause, [this](base::Status started) {
    restarting_ = false;
    if (closed_) return;
    if (!started.ok()) {
      // It died while it started: lost like any other, unless it was the
      // last try, for the stopped form, which leaves the window empty.
      if (!stopped_) content_lost(ContentLoss::kBrowser);
      return;
    }
    if (stopped_) {
      show_stopped_form();
    } else {
      (void)controller_->webview().navigate(home_);
    }
  });
}

void HostedWebview::show_stopped_form() {
  const OfflinePage page{OfflinePage::Kind::kStopped, home_, 1, {}};
  (void)controller_->webview().navigate(offline_page_address(page));
}

void HostedWebview::release() {
  if (closed_) return;
  closed_ = true;
  // The controller object itself stays until the web view goes: the page
  // may close while creation is still using it.
  controller_->close();
}

// ---- Creation ------------------------------------------------------------------

base::Result<std::shared_ptr<HostedWebview>> create_webview(CreationInputs inputs) {
  Engine& engine = *inputs.engine;
  const WebviewAttributes& attributes = inputs.attributes;

  // No runtime: tell the user, touch nothing else.
  if (!inputs.runtime_present) {
    engine.report_missing_runtime();
    return base::Error(std::string(kMissingRuntimeText));
  }
  // Held until the browser is built, before the focus handlers.
  auto context_lock = inputs.contexts->lock();
  inputs.contexts->join(context_lock, attributes.data_directory, attributes.label);

  // The browser's arguments, language, profile and the program's filters.
  EnvironmentOptions options;
  options.browser_arguments = browser_arguments(attributes);
  options.language = inputs.language;
  options.profile_folder = attributes.data_directory;
  options.private_mode = attributes.private_mode;
  for (const auto& name : inputs.schemes->names()) {
    options.program_filters.push_back(
        scheme_filter(served_prefix(attributes.secure_schemes), name));
  }

  // The container window, the environment (the browser), the controller.
  QUILMAR_TRY_STEP(engine.create_container(inputs.parent, attributes.visible));
  auto environment = engine.create_environment(options);
  if (!environment.ok()) {
    // A runtime that is there but will not serve is as good as none; the
    // text says which it was.
    if (engine.runtime_refused()) {
      engine.report_missing_runtime();
      return environment.error().wrap(kMissingRuntimeText);
    }
    return creation_error(environment.error());
  }
  auto controller = (*environment)->create_controller();
  if (!controller.ok()) return creation_error(controller.error());

  // The browser object, kept with its web view from here on so that the
  // handlers can find it through a weak handle.
  auto hosted = std::make_shared<HostedWebview>(attributes.label, std::move(*controller),
                                                inputs.schemes, attributes.secure_schemes);
  std::weak_ptr<HostedWebview> weak = hosted;
  EngineController& control = *hosted->controller();
  EngineWebview& view = control.webview();

  // Appearance.
  QUILMAR_TRY_STEP(view.set_preferred_color_scheme(attributes.theme));

  // Settings.
  EngineSettings settings;
  settings.zoom_control = attributes.zoom_hotkeys;
  settings.developer_tools = attributes.developer_tools;
  settings.scripts_enabled = !attributes.scripts_disabled;
  settings.user_agent = attributes.user_agent;
  settings.accelerator_keys = attributes.accelerator_keys;
  settings.general_autofill = attributes.general_autofill;
  settings.pinch_zoom = attributes.zoom_hotkeys;
  settings.swipe_navigation = attributes.back_forward_gestures;
  settings.default_context_menus = attributes.default_context_menus;
  QUILMAR_TRY_STEP(view.apply_settings(settings));

  // Handlers. The page's window.close() removes the content; the window
  // stays.
  auto closed_by_page = inputs.handlers.closed_by_page;
  QUILMAR_TRY_STEP(view.on_window_close_requested([weak, closed_by_page] {
    if (auto self = weak.lock()) self->remove_content();
    if (closed_by_page) closed_by_page();
  }));
  // Page loads: the application's hook, and ours for the offline page.
  auto page_load = inputs.handlers.page_load;
  QUILMAR_TRY_STEP(view.on_page_load([weak, page_load](bool started, std::string_view uri) {
    if (auto self = weak.lock()) self->page_loaded(started, uri);
    if (page_load) page_load(started, uri);
  }));
  // Navigation starting: an address that does not parse is allowed.
  auto navigation = inputs.handlers.navigation;
  QUILMAR_TRY_STEP(view.on_navigation_starting([weak, navigation](std::string_view uri) {
    if (auto self = weak.lock()) self->navigation_starting(uri);
    if (!navigation) return true;
    if (!base::parse_url(uri).ok()) return true;
    return navigation(uri);
  }));
  // Failed loads and lost content: our offline page and recovery.
  QUILMAR_TRY_STEP(view.on_navigation_failed([weak](std::string_view uri, std::string_view error) {
    if (auto self = weak.lock()) self->navigation_failed(uri, error);
  }));
  QUILMAR_TRY_STEP(view.on_content_lost([weak](ContentLoss loss) {
    if (auto self = weak.lock()) self->content_lost(loss);
  }));
  // New windows: without a handler every request is handled by
  // opening nothing.
  auto new_window = inputs.handlers.new_window;
  QUILMAR_TRY_STEP(view.on_new_window_requested([new_window](std::string_view uri) {
    if (new_window) new_window(uri);
    return true;
  }));
  // The bridge channel first, then the web messages.
  if (inputs.handlers.bridge_message) {
    QUILMAR_TRY_STEP(view.add_script_on_document_created(kBridgeChannelScript));
    auto deliver = inputs.handlers.bridge_message;
    std::string label = attributes.label;
    QUILMAR_TRY_STEP(
        view.on_web_message([deliver, label](std::string_view source, std::string_view text) {
          auto record = bridge_message_request(source, text);
          if (record) deliver(label, *record);
        }));
  }
  // Scheme filters and the one resource handler.
  const std::string_view prefix = served_prefix(attributes.secure_schemes);
  for (const auto& name : inputs.schemes->names()) {
    QUILMAR_TRY_STEP(view.add_resource_filter(scheme_filter(prefix, name)));
  }
  std::shared_ptr<const SchemeTable> schemes = inputs.schemes;
  std::string label = attributes.label;
  QUILMAR_TRY_STEP(
      view.on_resource_requested([schemes, label, prefix](ResourceRequestEvent& event) {
        auto outcome = handle_browser_request(*schemes, prefix, label, event.request(), [&event] {
          return Responder(event.take_deferral());
        });
        if (outcome.kind == RequestOutcome::Kind::kAnswered) event.answer_now(outcome.immediate);
      }));
  // The initialization scripts, one at a time, each waited for.
  for (const auto& script : attributes.initialization_scripts) {
    if (script.empty()) continue;
    QUILMAR_TRY_STEP(view.add_script_on_document_created(script));
  }

  // The first navigation, scheme addresses in their served form.
  if (attributes.address != "about:blank") {
    hosted->set_home(navigation_address(attributes.address, inputs.schemes->names(), prefix));
    QUILMAR_TRY_STEP(view.navigate(hosted->home()));
  }

  // Visibility and focus; a failing focus is not worth a failed start.
  QUILMAR_TRY_STEP(control.set_visible(attributes.visible));
  if (attributes.focused) (void)control.move_focus();
  // The browser's own external drops are off; drops become events.
  if (attributes.drag_drop) {
    (void)control.set_allow_external_drop(false);
    if (inputs.handlers.drop) (void)control.install_drop_targets(inputs.handlers.drop);
  }
  // Fill the parent.
  if (inputs.parent_client_area) QUILMAR_TRY_STEP(control.set_bounds(inputs.parent_client_area()));
  context_lock.unlock();

  // Focus notifications; without them the window only misses events.
  if (auto on_focus = inputs.handlers.focus) {
    (void)control.on_focus_gained([on_focus] { on_focus(true); });
    (void)control.on_focus_lost([on_focus] { on_focus(false); });
  }
  return hosted;
}

}  // namespace quilmar::browser
