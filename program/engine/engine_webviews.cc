/*
 * Builds web views over a browser engine with the page bridge wired in: create() fills the
 * engine's creation inputs with addresses, early scripts, the asset and ipc schemes and event
 * handlers, then asks the browser layer for the hosted web view. One dispatcher, built at
 * construction from the invoke key and the manifest's grant table, serves both the ipc scheme and
 * bridge messages for every web view. Each EngineWebview is entered in webviews_ under its label
 * before creation starts, so the bridge can find it while the page's first requests arrive. Until
 * attach() hands it the hosted view, evaluated scripts are queued, and off the main thread
 * evaluate() only posts a task.
 */
#include "program/engine/engine_webviews.h"

#include <utility>

#include "bridge/asset_scheme.h"
#include "bridge/message_transport.h"
#include "bridge/page_scripts.h"
#include "bridge/scheme_transport.h"
#include "browser/profile_folder.h"
#include "program/engine/page_events.h"

namespace quilmar::shell {

namespace {
browser::ColorScheme color_scheme(Theme theme) {
  // Dark maps to dark; every other theme to light.
  return theme == Theme::kDark ? browser::ColorScheme::kDark : browser::ColorScheme::kLight;
}
}  // namespace

// A web view as the run loop and the bridge see it.
// Threads: label lookups and evaluate() from any thread; the rest on the
// main thread. The browser's web view and the early scripts are the main
// thread's alone: evaluate() elsewhere only posts, and the posted task
// looks at them on the main thread.
class EngineWebviewFactory::EngineWebview final
    : public Webview,
      public bridge::PageWebview,
      public std::enable_shared_from_this<EngineWebview> {
 public:
  EngineWebview(std::string label, std::string window_label, EventLoopProxy proxy)
      : label_(std::move(label)),
        window_label_(std::move(window_label)),
        proxy_(std::move(proxy)),
        main_thread_(std::this_thread::get_id()) {}

  // Scripts evaluated while the web view was still being created (the first
  // page's bridge calls can be answered during the creation's waits) run
  // now, in order.
  void attach(std::shared_ptr<browser::HostedWebview> hosted) {
    hosted_ = std::move(hosted);
    // Moved out first, so the queue is left empty; each script's status is ignored.
    auto early = std::move(early_scripts_);
    for (const auto& script : early) (void)hosted_->evaluate(script);
  }

  base::Status set_theme(Theme theme) override {
    // Before attach these report success and change nothing; unlike scripts, nothing is queued.
    if (!hosted_) return {};
    return hosted_->set_theme(color_scheme(theme));
  }
  base::Status resize(PhysicalSize size) override {
    if (!hosted_) return {};
    return hosted_->resize(size.width, size.height);
  }
  base::Status parent_moved() override {
    if (!hosted_) return {};
    return hosted_->parent_moved();
  }
  base::Status focus() override {
    if (!hosted_) return {};
    return hosted_->focus();
  }
  std::string_view label() const override { return label_; }
  std::string_view window_label() const override { return window_label_; }
  base::Status evaluate(std::string script) override {
    if (std::this_thread::get_id() != main_thread_) {
      // Returns the post's status, not the script's; a weak reference drops the script if the web
      // view is gone before the task runs.
      return proxy_.send(work::Closure{[weak = weak_from_this(), script = std::move(script)] {
        if (auto self = weak.lock()) (void)self->evaluate(script);
      }});
    }
    if (!hosted_) {
      // On the main thread before attach, scripts wait for attach() to run them in order.
      early_scripts_.push_back(std::move(script));
      return {};
    }
    return hosted_->evaluate(script);
  }

 private:
  std::string label_;
  std::string window_label_;
  EventLoopProxy proxy_;
  std::thread::id main_thread_;
  std::shared_ptr<browser::HostedWebview> hosted_;
  std::vector<std::string> early_scripts_;
};

EngineWebviewFactory::EngineWebviewFactory(std::shared_ptr<browser::Engine> engine,
                                           const bridge::InvokeKey& key,
                                           const AppManifest& manifest,
                                           EngineWebviewOptions options)
    : engine_(std::move(engine)), manifest_(manifest), key_(key), options_(std::move(options)) {
  // Built in the body, after every member it reads has been initialized.
  dispatcher_ = std::make_unique<bridge::Dispatcher>(bridge::Dispatcher::Config{
      key_, bridge::grant_check_over(manifest_.grant_table), bridge::OriginRules{}, {}, {}});
}

EngineWebviewFactory::~EngineWebviewFactory() = default;

bool EngineWebviewFactory::runtime_present() { return engine_->runtime_present(); }

std::shared_ptr<PageEventSink> EngineWebviewFactory::page_events() {
  // Each call makes a new sink, all sharing the one listeners_ table.
  return std::make_shared<BridgePageEvents>(listeners_, *this);
}

std::shared_ptr<bridge::PageWebview> EngineWebviewFactory::find(std::string_view label) {
  // std::less<> lets a string_view look up without building a string; unknown labels give nullptr.
  auto it = webviews_.find(label);
  return it == webviews_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<bridge::PageWebview>> EngineWebviewFactory::all() {
  std::vector<std::shared_ptr<bridge::PageWebview>> list;
  for (const auto& [label, webview] : webviews_) list.push_back(webview);
  return list;
}

base::Result<std::shared_ptr<Webview>> EngineWebviewFactory::create(const WebviewRequest& request) {
  const WindowConfig& config = *request.config;
  browser::CreationInputs inputs;
  inputs.engine = engine_.get();
  inputs.contexts = &contexts_;
  inputs.runtime_present = request.runtime_present;
  inputs.parent = request.native_window;
  if (request.current_client_size) {
    // The size function is called each time, so bounds follow the parent's current client area,
    // always from 0,0.
    inputs.parent_client_area = [size = request.current_client_size] {
      const PhysicalSize now = size();
      return browser::Bounds{0, 0, now.width, now.height};
    };
  }
  inputs.language = browser::user_language();

  browser::WebviewAttributes& a = inputs.attributes;
  a.label = config.label;
  if (options_.address) {
    a.address = *options_.address;
  } else if (config.url.kind == WebviewUrl::Kind::kApp) {
    a.address = "shell://localhost/" + config.url.path;
  } else {
    a.address = config.url.url.serialize();
  }
  a.user_agent = config.user_agent;
  a.visible = config.visible;
  a.zoom_hotkeys = config.zoom_hotkeys_enabled;
  a.developer_tools = config.devtools.value_or(false);
  a.private_mode = config.incognito;
  a.focused = config.focus;
  a.scripts_disabled = config.javascript_disabled;
  a.general_autofill = config.general_autofill_enabled;
  a.drag_drop = config.drag_drop_enabled;
  a.secure_schemes = config.use_https_scheme;
  // The window's theme now, never the browser's own choice.
  a.theme = color_scheme(request.theme);
  a.additional_browser_arguments = config.additional_browser_args;
  // The options' folder wins over the window's data directory; when resolving fails,
  // data_directory stays unset.
  if (auto folder = browser::resolve_profile_folder(
          manifest_.config.identity.identifier,
          options_.profile_folder ? options_.profile_folder : config.data_directory);
      folder.ok()) {
    a.data_directory = *folder;
  }  // else: the warning goes to the log, which has no sink; the engine's default applies

  const bridge::WebviewScriptSettings script_settings{
      config.label, config.label, config.use_https_scheme,
      manifest_.config.app.security.freeze_prototype};
  for (auto& script : bridge::initialization_scripts(bridge::invoke_script(key_),
                                                     bridge::family_scripts(), script_settings)) {
    a.initialization_scripts.push_back(std::move(script.text));
  }

  auto schemes = std::make_shared<browser::SchemeTable>();
  // The application's schemes are added before shell and ipc.
  for (const auto& [name, handler] : options_.app_schemes) schemes->add(name, handler);
  auto start = base::parse_url(a.address);
  bridge::AssetSchemeSettings asset_settings;
  asset_settings.window_origin =
      start.ok() ? bridge::window_origin(*start, config.use_https_scheme) : "null";
  asset_settings.headers = manifest_.config.app.security.headers;
  asset_settings.csp = manifest_.config.app.security.csp;
  schemes->add("shell", bridge::asset_scheme_handler(manifest_.assets, asset_settings));
  // The ipc scheme and bridge messages both reach the same dispatcher, with this factory as the
  // directory.
  schemes->add("ipc", bridge::ipc_scheme_handler(*dispatcher_, *this));
  inputs.schemes = schemes;

  auto message = bridge::bridge_message_handler(*dispatcher_, *this);
  inputs.handlers.bridge_message = [message](std::string_view label,
                                             const browser::SchemeRequest& record) {
    message(label, record);
  };
  inputs.handlers.navigation = request.navigation;
  inputs.handlers.page_load = request.page_load;
  const EventLoopProxy proxy = *request.proxy;
  const WindowId window = request.window;
  // Focus changes are posted to the loop with the window's id.
  inputs.handlers.focus = [proxy, window](bool focused) {
    (void)proxy.send(work::WebviewFocus{window, focused});
  };
  inputs.handlers.drop = [proxy, label = config.label](browser::DropEvent drop) {
    // Engine coordinates become the doubles DragPosition holds.
    const DragPosition position{static_cast<double>(drop.x), static_cast<double>(drop.y)};
    DragEvent event;
    switch (drop.kind) {
      case browser::DropEvent::Kind::kEnter:
        event = drag_event::Enter{std::move(drop.paths), position};
        break;
      case browser::DropEvent::Kind::kOver:
        event = drag_event::Over{position};
        break;
      case browser::DropEvent::Kind::kDrop:
        event = drag_event::Drop{std::move(drop.paths), position};
        break;
      case browser::DropEvent::Kind::kLeave:
        event = drag_event::Leave{};
        break;
    }
    // Posted, so that the page sees drags only after the window events
    // the loop has already queued.
    (void)proxy.send(work::WebviewDrag{label, std::move(event)});
  };
  auto closed = options_.closed_by_page;
  const std::string label = config.label;
  // Copies of the callback and label, so the handler does not reach into the factory; an empty
  // callback does nothing.
  inputs.handlers.closed_by_page = [closed, label] {
    if (closed) closed(label);
  };

  // The bridge may look the web view up while creation still runs (the
  // first page's requests arrive during the synchronous steps).
  auto webview = std::make_shared<EngineWebview>(config.label, config.label, proxy);
  // A second web view under the same label replaces the first entry.
  webviews_[config.label] = webview;
  auto hosted = browser::create_webview(std::move(inputs));
  if (!hosted.ok()) {
    // A failed creation leaves no entry behind.
    webviews_.erase(config.label);
    return hosted.error();
  }
  // Runs any scripts queued while the creation was under way.
  webview->attach(std::move(*hosted));
  return std::shared_ptr<Webview>(webview);
}

}  // namespace quilmar::shell
