// Web views over a browser engine with the page bridge wired in: the
// factory the run loop asks for web views, and the directory the bridge
// finds them in. Portable: each platform hands it its own engine.
//
// Threads: main thread, except PageWebview::evaluate and the lookups the
// bridge documents.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "bridge/invoke_key.h"
#include "bridge/webview.h"
#include "browser/engine.h"
#include "browser/scheme.h"
#include "browser/webview_host.h"
#include "shell/app.h"
#include "shell/run_loop.h"
#include "shell/webview.h"
#include "src/manifest.h"

namespace quilmar::shell {

struct EngineWebviewOptions {
  // Replaces every window's address (developer tools only).
  std::optional<std::string> address;
  // Replaces the resolved profile folder.
  std::optional<std::string> profile_folder;
  // Schemes the application registers before the program's own.
  std::vector<std::pair<std::string, browser::SchemeHandler>> app_schemes;
  // After the page's window.close() has removed a web view's content.
  std::function<void(std::string_view label)> closed_by_page;
};

class EngineWebviewFactory final : public WebviewFactory, public bridge::WebviewDirectory {
 public:
  EngineWebviewFactory(std::shared_ptr<browser::Engine> engine, const bridge::InvokeKey& key,
                       const AppManifest& manifest, EngineWebviewOptions options = {});
  ~EngineWebviewFactory() override;

  // WebviewFactory
  bool runtime_present() override;
  base::Result<std::shared_ptr<Webview>> create(const WebviewRequest& request) override;

  // WebviewDirectory
  std::shared_ptr<bridge::PageWebview> find(std::string_view label) override;
  std::vector<std::shared_ptr<bridge::PageWebview>> all() override;

  [[nodiscard]] browser::WebContextTable& contexts() { return contexts_; }
  // The page side of events over these web views, for Platform::page_events.
  [[nodiscard]] std::shared_ptr<PageEventSink> page_events();
  // The page listeners that pages registered (the event family's table).
  [[nodiscard]] const std::shared_ptr<bridge::PageListeners>& listeners() const {
    return listeners_;
  }

  class EngineWebview;

 private:
  std::shared_ptr<browser::Engine> engine_;
  AppManifest manifest_;  // the asset handler reads its table for the factory's life
  bridge::InvokeKey key_;
  EngineWebviewOptions options_;
  std::unique_ptr<bridge::Dispatcher> dispatcher_;
  browser::WebContextTable contexts_;
  std::shared_ptr<bridge::PageListeners> listeners_ = std::make_shared<bridge::PageListeners>();
  std::map<std::string, std::shared_ptr<EngineWebview>, std::less<>> webviews_;
};

}  // namespace quilmar::shell
