#include "shell/window_event.h"

#include <cmath>

#include "base/utf8.h"

namespace quilmar::shell {

namespace {

nlohmann::ordered_json coordinate(double value) {
  // JSON has no infinity or NaN.
  if (!std::isfinite(value)) return nullptr;
  // A finite double stays a JSON float, so a position of 10 is written as 10.0 in the payload.
  return value;
}

nlohmann::ordered_json position_json(const DragPosition& p) {
  // Keys come out in x, y order because the payload is ordered_json; a NaN x still keeps its key,
  // as {"x":null,...}.
  return {{"x", coordinate(p.x)}, {"y", coordinate(p.y)}};
}

// Converts each path in order; the first one that is not text aborts the list and its error is
// returned, so no partial list escapes. An empty vector gives [].
base::Result<nlohmann::ordered_json> paths_json(const std::vector<std::filesystem::path>& paths) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& path : paths) {
    auto text = path_to_utf8(path);
    if (!text.ok()) return text.error();
    list.push_back(std::move(*text));
  }
  return list;
}

// The bytes are valid only when repair_utf8 leaves them identical; a repaired copy that differs
// means some sequence was not UTF-8.
bool valid_utf8(std::string_view bytes) { return base::repair_utf8(bytes) == bytes; }

}  // namespace

std::string_view theme_name(Theme theme) { return theme == Theme::kDark ? "dark" : "light"; }

namespace {

// A template, so that only the branch of this platform's path characters is
// compiled.
template <typename Native>
base::Result<std::string> native_to_utf8(const Native& native) {
  using Char = typename Native::value_type;
  // With single-byte path characters, the path's bytes are checked as UTF-8 and copied unchanged.
  if constexpr (sizeof(Char) == 1) {
    const std::string_view bytes(reinterpret_cast<const char*>(native.data()), native.size());
    if (!valid_utf8(bytes)) return base::Error(std::string(kInvalidPathText));
    return std::string(bytes);
  } else {
    std::string out;
    // Each unit is read as a 16-bit code unit. A high surrogate followed by a low one is combined
    // and the low one skipped, e.g. 0xD83D then 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
    for (std::size_t i = 0; i < native.size(); ++i) {
      char32_t c = static_cast<char16_t>(native[i]);
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < native.size()) {
        const char32_t low = static_cast<char16_t>(native[i + 1]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
      // A surrogate still here is unpaired: a high one at the end or before a non-low unit, or a
      // low one on its own. The whole conversion fails instead of writing a replacement.
      if (c >= 0xD800 && c <= 0xDFFF) return base::Error(std::string(kInvalidPathText));
      base::append_utf8(out, c);
    }
    return out;
  }
}

}  // namespace

base::Result<std::string> path_to_utf8(const std::filesystem::path& path) {
  return native_to_utf8(path.native());
}

// std::visit needs a Make overload for every alternative, so a new window event type does not
// compile until it is given a page event.
PageEvent page_event(const WindowEvent& event) {
  using namespace window_event;
  struct Make {
    PageEvent operator()(const Resized& e) const {
      return {std::string(kEventResize), {{"width", e.size.width}, {"height", e.size.height}}};
    }
    PageEvent operator()(const Moved& e) const {
      return {std::string(kEventMove), {{"x", e.position.x}, {"y", e.position.y}}};
    }
    PageEvent operator()(const CloseRequested&) const {
      return {std::string(kEventCloseRequested), nullptr};
    }
    PageEvent operator()(const Destroyed&) const { return {std::string(kEventDestroyed), nullptr}; }
    PageEvent operator()(const Focused& e) const {
      return {std::string(e.focused ? kEventFocus : kEventBlur), nullptr};
    }
    PageEvent operator()(const ScaleFactorChanged& e) const {
      return {std::string(kEventScaleChange),
              {{"scaleFactor", e.scale_factor},
               {"size", {{"width", e.size.width}, {"height", e.size.height}}}}};
    }
    PageEvent operator()(const ThemeChanged& e) const {
      // The payload is a bare JSON string, "dark" or "light", not an object.
      return {std::string(kEventThemeChanged), std::string(theme_name(e.theme))};
    }
  };
  return std::visit(Make{}, event);
}

base::Result<PageEvent> page_event(const DragEvent& event) {
  using namespace drag_event;
  struct Make {
    base::Result<PageEvent> operator()(const Enter& e) const {
      return with_paths(kEventDragEnter, e.paths, e.position);
    }
    base::Result<PageEvent> operator()(const Over& e) const {
      return PageEvent{std::string(kEventDragOver), {{"position", position_json(e.position)}}};
    }
    base::Result<PageEvent> operator()(const Drop& e) const {
      return with_paths(kEventDragDrop, e.paths, e.position);
    }
    base::Result<PageEvent> operator()(const Leave&) const {
      return PageEvent{std::string(kEventDragLeave), nullptr};
    }
    // Shared by Enter and Drop: paths come first, then position, and a path error is returned
    // before any event is built.
    static base::Result<PageEvent> with_paths(std::string_view name,
                                              const std::vector<std::filesystem::path>& paths,
                                              const DragPosition& position) {
      auto list = paths_json(paths);
      if (!list.ok()) return list.error();
      return PageEvent{std::string(name),
                       {{"paths", std::move(*list)}, {"position", position_json(position)}}};
    }
  };
  return std::visit(Make{}, event);
}

}  // namespace quilmar::shell
