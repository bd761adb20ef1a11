// The web views as the bridge uses them: a label, the window it lives in,
// and script evaluation in its top-level document. The browser engine
// implements these; the bridge never touches the browser otherwise.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quilmar::bridge {

// Threads: label() and window_label() from any thread; evaluate() from any
// thread (see there).
class PageWebview {
 public:
  virtual ~PageWebview() = default;
  [[nodiscard]] virtual std::string_view label() const = 0;
  [[nodiscard]] virtual std::string_view window_label() const = 0;
  // Runs `script` in the top-level document. On the main thread it runs at
  // once and a failing call is returned; from another thread it is posted
  // to the main thread, and only a failure to post is returned. A web view
  // that is gone meanwhile ignores the script.
  virtual base::Status evaluate(std::string script) = 0;
};

// Finds the live web views.
// Threads: main thread only.
class WebviewDirectory {
 public:
  virtual ~WebviewDirectory() = default;
  [[nodiscard]] virtual std::shared_ptr<PageWebview> find(std::string_view label) = 0;
  [[nodiscard]] virtual std::vector<std::shared_ptr<PageWebview>> all() = 0;
};

}  // namespace quilmar::bridge
