/*
 * Gives the browser engine interface for the tests. StandInEngine makes the container window under
 * the given parent. create_environment hands both windows to a StandInEnvironment, whose
 * controllers each create a child window of class kStandInBrowserClass filling the container's
 * client area. The child's window procedure reaches the controller's focus handlers through its
 * user data, and paints the child's client size. StandInView accepts every call with success and
 * does nothing. create_container must come before create_environment, because the environment
 * copies both handles when it is made.
 */
#include "shell/win32/test/stand_in_engine.h"

#include <string>
#include <utility>

#include "base/win32/text.h"
#include "browser/win32/container_window.h"
#include "browser/win32/drop_target.h"

namespace quilmar::shell::win32::testing {

namespace {

using namespace browser;

// No handler is stored and nothing is navigated, so no page, message or resource event ever
// reaches the caller.
class StandInView final : public EngineWebview {
 public:
  base::Status set_preferred_color_scheme(ColorScheme) override { return {}; }
  base::Status apply_settings(const EngineSettings&) override { return {}; }
  base::Status on_window_close_requested(WindowCloseHandler) override { return {}; }
  base::Status on_page_load(PageLoadHandler) override { return {}; }
  base::Status on_navigation_starting(NavigationStartingHandler) override { return {}; }
  base::Status on_new_window_requested(NewWindowHandler) override { return {}; }
  base::Status on_web_message(WebMessageHandler) override { return {}; }
  base::Status add_resource_filter(std::string_view) override { return {}; }
  base::Status on_resource_requested(ResourceHandler) override { return {}; }
  base::Status add_script_on_document_created(std::string_view) override { return {}; }
  base::Status navigate(std::string_view) override { return {}; }
  base::Status reload() override { return {}; }
  base::Status on_navigation_failed(NavigationFailedHandler) override { return {}; }
  base::Status on_content_lost(ContentLostHandler) override { return {}; }
  base::Status evaluate(std::string_view, EvaluationCallback) override { return {}; }
};

// The focus handlers of the controller that owns a stand-in browser window.
struct FocusHandlers {
  FocusHandler gained;
  FocusHandler lost;
};

// The focus pointer is read for every message. It is null before the controller stores it and
// after close clears it, so focus changes then call nothing.
LRESULT CALLBACK browser_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* focus = reinterpret_cast<FocusHandlers*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_SETFOCUS:
      if (focus != nullptr && focus->gained) focus->gained();
      return 0;
    case WM_KILLFOCUS:
      if (focus != nullptr && focus->lost) focus->lost();
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      RECT client;
      GetClientRect(window, &client);
      // Fills with the window colour and writes the client width and height centred, for example
      // 1440 x 960 after set_bounds gave that size.
      FillRect(dc, &client, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
      SetBkMode(dc, TRANSPARENT);
      const std::wstring text = L"stand-in browser " + std::to_wstring(client.right) + L" x " +
                                std::to_wstring(client.bottom);
      DrawTextW(dc, text.c_str(), -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      EndPaint(window, &paint);
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

class StandInController final : public EngineController {
 public:
  StandInController(HWND parent, HWND container) : parent_(parent), container_(container) {
    WNDCLASSEXW type{};
    type.cbSize = sizeof(type);
    // A resize invalidates the whole window, so the size text is always redrawn.
    type.style = CS_HREDRAW | CS_VREDRAW;
    type.lpfnWndProc = browser_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    type.lpszClassName = kStandInBrowserClass;
    // Each controller registers the class again. After the first, the call fails and the earlier
    // registration is used.
    RegisterClassExW(&type);
    RECT client{};
    GetClientRect(container, &client);
    browser_ =
        CreateWindowExW(0, kStandInBrowserClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, client.right,
                        client.bottom, container, nullptr, GetModuleHandleW(nullptr), nullptr);
    // The user data points into this controller, so the window must go before the controller does;
    // the destructor's close sees to that.
    SetWindowLongPtrW(browser_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&focus_));
  }
  ~StandInController() override { close(); }

  EngineWebview& webview() override { return view_; }
  base::Status set_bounds(Bounds bounds) override {
    // The container and the browser inside it, as the real engine does.
    browser::win32::set_container_bounds(container_, bounds.x, bounds.y, bounds.width,
                                         bounds.height);
    if (browser_ != nullptr) {
      // Only the size changes, with the child kept at the container's origin. SWP_ASYNCWINDOWPOS
      // posts the change to the window's thread instead of waiting for it.
      SetWindowPos(browser_, nullptr, 0, 0, static_cast<int>(bounds.width),
                   static_cast<int>(bounds.height),
                   SWP_ASYNCWINDOWPOS | SWP_NOACTIVATE | SWP_NOZORDER);
    }
    return {};
  }
  base::Status set_visible(bool visible) override {
    if (browser_ != nullptr) ShowWindow(browser_, visible ? SW_SHOW : SW_HIDE);
    return {};
  }
  base::Status move_focus() override {
    if (browser_ != nullptr) SetFocus(browser_);
    return {};
  }
  base::Status notify_parent_moved() override { return {}; }
  base::Status set_allow_external_drop(bool) override { return {}; }
  base::Status install_drop_targets(DropHandler handler) override {
    // A second install replaces the earlier targets; close clears them.
    drops_ = browser::win32::DropTargets::install(container_, std::move(handler));
    return {};
  }
  base::Status on_focus_gained(FocusHandler handler) override {
    focus_.gained = std::move(handler);
    return {};
  }
  base::Status on_focus_lost(FocusHandler handler) override {
    focus_.lost = std::move(handler);
    return {};
  }
  // Finishes at once with success, whatever the delay.
  void restart(std::chrono::milliseconds, RestartDone done) override { done({}); }
  void close() override {
    // close runs once: later calls, such as the destructor's, return here.
    if (browser_ == nullptr) return;
    drops_ = {};
    browser::win32::release_parent(parent_);
    // Cleared before DestroyWindow, so a WM_KILLFOCUS sent while the window is destroyed calls no
    // handler.
    SetWindowLongPtrW(browser_, GWLP_USERDATA, 0);
    DestroyWindow(browser_);
    browser_ = nullptr;
  }

 private:
  HWND parent_;
  HWND container_;
  HWND browser_ = nullptr;
  StandInView view_;
  FocusHandlers focus_;
  browser::win32::DropTargets drops_;
};

class StandInEnvironment final : public EngineEnvironment {
 public:
  StandInEnvironment(HWND parent, HWND container) : parent_(parent), container_(container) {}
  base::Result<std::unique_ptr<EngineController>> create_controller() override {
    return std::unique_ptr<EngineController>(
        std::make_unique<StandInController>(parent_, container_));
  }

 private:
  HWND parent_;
  HWND container_;
};

}  // namespace

// The parent comes as an integer and is taken as a window handle. On failure, container_ keeps its
// earlier value.
base::Status StandInEngine::create_container(std::uint64_t parent, bool visible) {
  parent_ = reinterpret_cast<HWND>(parent);
  auto container = browser::win32::create_container_window(parent_, visible);
  if (!container.ok()) return container.error();
  container_ = *container;
  return {};
}

base::Result<std::unique_ptr<browser::EngineEnvironment>> StandInEngine::create_environment(
    const browser::EnvironmentOptions&) {
  return std::unique_ptr<browser::EngineEnvironment>(
      std::make_unique<StandInEnvironment>(parent_, container_));
}

// Looks for the first child of the container with the class. It is null before create_container,
// before a controller made the child, and after close destroyed it.
HWND StandInEngine::browser() const {
  return container_ != nullptr ? FindWindowExW(container_, nullptr, kStandInBrowserClass, nullptr)
                               : nullptr;
}

}  // namespace quilmar::shell::win32::testing
