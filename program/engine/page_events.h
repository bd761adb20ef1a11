// The page side of events: the application's page-event sink over the
// bridge's table of page listeners, delivering into the web views that
// listen.
//
// Threads: main thread only (delivery evaluates scripts).
#pragma once

#include <memory>

#include "bridge/events.h"
#include "bridge/webview.h"
#include "shell/app.h"

namespace quilmar::shell {

class BridgePageEvents final : public PageEventSink {
 public:
  BridgePageEvents(std::shared_ptr<bridge::PageListeners> listeners,
                   bridge::WebviewDirectory& webviews)
      : listeners_(std::move(listeners)), webviews_(webviews) {}

  bool has_listener(std::string_view event, const EventTarget& target) override;
  void emit(const EventTarget& target, const PageEvent& event) override;

 private:
  std::shared_ptr<bridge::PageListeners> listeners_;
  bridge::WebviewDirectory& webviews_;
};

}  // namespace quilmar::shell
