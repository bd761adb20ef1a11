// Stand-ins for the browser engine's side of the bridge, shared by the
// bridge tests and benchmarks: web views that record evaluated scripts and
// responders that keep the converted answer.
//
// Threads: the test's own thread; CapturingBackend treats it as the main
// thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/webview.h"
#include "browser/scheme.h"

namespace quilmar::bridge::testing {

class RecordingWebview : public PageWebview {
 public:
  explicit RecordingWebview(std::string label = "main", std::string window_label = "main")
      : label_(std::move(label)), window_label_(std::move(window_label)) {}
  std::string_view label() const override { return label_; }
  std::string_view window_label() const override { return window_label_; }
  base::Status evaluate(std::string script) override {
    if (fail) return base::Error("script evaluation failed");
    scripts.push_back(std::move(script));
    return {};
  }

  std::vector<std::string> scripts;
  bool fail = false;

 private:
  std::string label_;
  std::string window_label_;
};

class FakeDirectory : public WebviewDirectory {
 public:
  std::shared_ptr<RecordingWebview> add(std::string label) {
    auto webview = std::make_shared<RecordingWebview>(label);
    webviews_.emplace(std::move(label), webview);
    return webview;
  }
  void remove(const std::string& label) { webviews_.erase(label); }
  std::shared_ptr<PageWebview> find(std::string_view label) override {
    auto it = webviews_.find(std::string(label));
    return it == webviews_.end() ? nullptr : it->second;
  }
  std::vector<std::shared_ptr<PageWebview>> all() override {
    std::vector<std::shared_ptr<PageWebview>> list;
    for (const auto& [label, webview] : webviews_) list.push_back(webview);
    return list;
  }

 private:
  std::map<std::string, std::shared_ptr<RecordingWebview>> webviews_;
};

// Answers on the calling thread, which counts as the main thread.
class CapturingBackend : public browser::ResponderBackend {
 public:
  explicit CapturingBackend(std::shared_ptr<std::optional<browser::ConvertedResponse>> slot)
      : slot_(std::move(slot)) {}
  bool on_main_thread() const override { return true; }
  bool post_to_main(std::function<void()> task) override {
    task();
    return true;
  }
  void deliver(const browser::ConvertedResponse& response) override { *slot_ = response; }

 private:
  std::shared_ptr<std::optional<browser::ConvertedResponse>> slot_;
};

inline browser::Responder capturing_responder(
    std::shared_ptr<std::optional<browser::ConvertedResponse>> slot) {
  return browser::Responder(std::make_unique<CapturingBackend>(std::move(slot)));
}

}  // namespace quilmar::bridge::testing
