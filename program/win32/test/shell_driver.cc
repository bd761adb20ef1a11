// quilmar-win32-driver [life|drop|dpi]
//
// Runs the real start-up routine and run loop over the real Win32 backend,
// with the stand-in engine in place of a browser, and prints every
// application event on a line of its own ("ready", "main shell://resize
// {...}", "exit"), so that a test in another process can drive the window
// with real messages and read what the application saw. After the loop has
// ended it prints whether the window still exists and is visible. It carries the
// program's resources, so its window has the application icon.
//
// "drop" drags two files, then a text, over the stand-in browser window with
// OLE's own DoDragDrop, and closes the window afterwards. "dpi" gives the
// window the WM_DPICHANGED that Windows sends when it moves to a monitor of
// 120 DPI (Wine never sends one: it has one DPI for every monitor), prints
// the window's outer and client size afterwards and closes the window.
#include <windows.h>

#include <ole2.h>
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/win32/com_object.h"
#include "browser/win32/container_window.h"
#include "program/engine/engine_webviews.h"
#include "program/startup.h"
#include "shell/win32/test/stand_in_engine.h"
#include "shell/win32/win32_backend.h"

namespace {

using namespace quilmar;
using shell::win32::testing::StandInEngine;

// The files the drop mode drags, in this order.
const wchar_t* const kDraggedFiles[] = {L"C:\\quilmar-drop\\first file.txt",
                                        L"C:\\quilmar-drop\\second.txt"};
// Where the drags happen, in the stand-in browser's client coordinates.
constexpr POINT kDragPoint{30, 40};
constexpr WORD kMovedToDpi = 120;

void print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string describe(const shell::RunEvent& event) {
  using namespace shell::run_event;
  if (std::holds_alternative<Ready>(event)) return "ready";
  if (std::holds_alternative<Exit>(event)) return "exit";
  if (const auto* e = std::get_if<ExitRequested>(&event)) {
    return e->code ? "exit requested " + std::to_string(*e->code) : "exit requested";
  }
  if (const auto* e = std::get_if<Window>(&event)) {
    const shell::PageEvent page = shell::page_event(e->event);
    return e->label + " " + page.name + " " + page.payload.dump();
  }
  if (const auto* e = std::get_if<Webview>(&event)) {
    auto page = shell::page_event(e->event);
    if (!page.ok()) return e->label + " " + page.error().message();
    return e->label + " " + page->name + " " + page->payload.dump();
  }
  return "other";
}

// A data object offering either a file list (CF_HDROP) or a text.
class DraggedData final : public base::win32::ComObject<IDataObject> {
 public:
  DraggedData(bool files) : files_(files) {}

  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    std::vector<char> bytes;
    if (files_) {
      DROPFILES header{};
      header.pFiles = sizeof(header);
      header.fWide = TRUE;
      bytes.resize(sizeof(header));
      std::memcpy(bytes.data(), &header, sizeof(header));
      for (const wchar_t* file : kDraggedFiles) append(bytes, file);
      append(bytes, L"");
    } else {
      append(bytes, L"some dragged text");
    }
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
    GlobalUnlock(memory);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    const CLIPFORMAT offered = files_ ? CF_HDROP : CF_UNICODETEXT;
    return format != nullptr && format->cfFormat == offered && (format->tymed & TYMED_HGLOBAL)
               ? S_OK
               : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override {
    if (direction != DATADIR_GET) return E_NOTIMPL;
    FORMATETC format{static_cast<CLIPFORMAT>(files_ ? CF_HDROP : CF_UNICODETEXT), nullptr,
                     DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    return SHCreateStdEnumFmtEtc(1, &format, formats);
  }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }

 private:
  ~DraggedData() = default;
  static void append(std::vector<char>& bytes, const wchar_t* text) {
    const auto* begin = reinterpret_cast<const char*>(text);
    bytes.insert(bytes.end(), begin, begin + (std::wcslen(text) + 1) * sizeof(wchar_t));
  }
  bool files_;
};

// Keeps the drag going for a few of OLE's checks, then drops or cancels.
class DragSource final : public base::win32::ComObject<IDropSource> {
 public:
  explicit DragSource(HRESULT ending) : ending_(ending) {}
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL, DWORD) override {
    return ++checks_ < kChecksBeforeEnd ? S_OK : ending_;
  }
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

 private:
  static constexpr int kChecksBeforeEnd = 4;
  ~DragSource() = default;
  HRESULT ending_;
  int checks_ = 0;
};

// The window's own icons, as seen from inside the process: Wine does not
// pass WM_GETICON on to another process's window.
std::string icons_line(HWND window) {
  auto describe_icon = [](HICON icon) -> std::string {
    ICONINFO info{};
    if (icon == nullptr || !GetIconInfo(icon, &info)) return "none";
    BITMAP bitmap{};
    GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
    return std::to_string(bitmap.bmWidth) + "x" + std::to_string(bitmap.bmHeight);
  };
  auto icon = [&](WPARAM kind) {
    return describe_icon(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, kind, 0)));
  };
  return "main icons small " + icon(ICON_SMALL) + " big " + icon(ICON_BIG);
}

void drag(HWND over, bool files, HRESULT ending) {
  POINT point = kDragPoint;
  ClientToScreen(over, &point);
  SetCursorPos(point.x, point.y);
  auto* data = new DraggedData(files);
  auto* source = new DragSource(ending);
  DWORD effect = DROPEFFECT_NONE;
  const HRESULT result = DoDragDrop(data, source, DROPEFFECT_COPY, &effect);
  data->Release();
  source->Release();
  char line[64];
  std::snprintf(line, sizeof(line), "dragged result 0x%08lX effect %lu",
                static_cast<unsigned long>(result), static_cast<unsigned long>(effect));
  print(line);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "life";
  if (mode != "life" && mode != "drop" && mode != "dpi") {
    std::fprintf(stderr, "unknown mode\n");
    return 2;
  }
  StartupSteps steps;
  steps.run = [mode](shell::AppBuilder builder,
                     AppManifest manifest) -> base::Result<std::int32_t> {
    auto main_thread = std::make_shared<shell::MainThreadLoop>(
        shell::win32::make_win32_backend(manifest.default_window_icon));
    auto engine = std::make_shared<StandInEngine>();
    auto webviews =
        std::make_shared<shell::EngineWebviewFactory>(engine, builder.invoke_key(), manifest);
    builder.on_event([mode, engine](shell::Application& app, const shell::RunEvent& event) {
      print(describe(event));
      if (!std::holds_alternative<shell::run_event::Ready>(event)) return;
      print(icons_line(engine->parent()));
      // Through the container's own message, "ShellView::ExecMsg".
      (void)browser::win32::post_to_container(engine->container(),
                                              [] { print("container closure ran"); });
      if (mode == "dpi") {
        (void)app.proxy().send(shell::work::Closure{[engine] {
          HWND window = engine->parent();
          RECT suggested{};
          GetWindowRect(window, &suggested);
          SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(kMovedToDpi, kMovedToDpi),
                       reinterpret_cast<LPARAM>(&suggested));
          RECT outer{};
          GetWindowRect(window, &outer);
          RECT client{};
          GetClientRect(window, &client);
          print("outer " + std::to_string(outer.right - outer.left) + "x" +
                std::to_string(outer.bottom - outer.top) + " client " +
                std::to_string(client.right) + "x" + std::to_string(client.bottom));
          PostMessageW(window, WM_CLOSE, 0, 0);
        }});
      }
      if (mode == "drop") {
        // On a later turn: OLE's drag loop is modal.
        (void)app.proxy().send(shell::work::Closure{[engine] {
          drag(engine->browser(), /*files=*/true, DRAGDROP_S_DROP);
          drag(engine->browser(), /*files=*/false, DRAGDROP_S_CANCEL);
          PostMessageW(engine->parent(), WM_CLOSE, 0, 0);
        }});
      }
    });
    auto status = shell::run(std::move(builder), std::move(manifest),
                             {main_thread, webviews, webviews->page_events()});
    print(std::string("window exists ") + (IsWindow(engine->parent()) ? "1" : "0") + " visible " +
          (IsWindowVisible(engine->parent()) ? "1" : "0"));
    return status;
  };
  start(steps);
}
