/*
 * Turns a window's flag set into Win32 style bits and into the ordered native operations that
 * carry out a change of flags. It also computes sizes and placement from logical sizes, scale and
 * frame insets. apply_difference uses effective_flags, window_style and window_ex_style: it
 * handles z-order, maximize, minimize, the close item and hiding first, restyles only when some
 * other flag changed, and shows the window last. The sizing helpers share round_to_pixels and
 * to_int_size, so every size ends in 0 … INT32_MAX. The DPI pair splits WM_DPICHANGED into a size
 * decision and a placement, and decide_theme ranks preference, registry and system inputs.
 */
#include "shell/window_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quilmar::shell {

namespace {
using enum WindowFlag;
using namespace win32;

bool changed(WindowFlags a, WindowFlags b, WindowFlag f) { return a.has(f) != b.has(f); }

const char* show_name(Show command) {
  switch (command) {
    case Show::kHide:
      return "SW_HIDE";
    case Show::kShowMaximized:
      return "SW_SHOWMAXIMIZED";
    case Show::kShowNoActivate:
      return "SW_SHOWNOACTIVATE";
    case Show::kShow:
      return "SW_SHOW";
    case Show::kMinimize:
      return "SW_MINIMIZE";
    case Show::kRestore:
      return "SW_RESTORE";
  }
  // Reached only for a value outside the enumerators, which a switch over an enum class does not
  // rule out.
  return "SW_?";
}

// Always eight upper-case hex digits after 0x, high nibble first, e.g. 0x10 gives "0x00000010", so
// logged style pairs line up.
std::string hex(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
  return text;
}

// Flags that the first steps of apply_difference take care of themselves.
constexpr WindowFlags kOwnSteps = {kAlwaysOnTop, kAlwaysOnBottom, kVisible,
                                   kMaximized,   kMinimized,      kClosable};
}  // namespace

WindowFlags initial_flags(const WindowConfig& config) {
  WindowFlags flags;
  flags.set(kResizable, config.resizable);
  flags.set(kMinimizable, config.minimizable);
  flags.set(kMaximizable, config.maximizable);
  flags.set(kClosable, true);
  flags.set(kOnTaskbar, !config.skip_taskbar);
  flags.set(kAlwaysOnTop, config.always_on_top);
  flags.set(kAlwaysOnBottom, config.always_on_bottom);
  flags.set(kNoRedirectionBitmap, config.no_redirection_bitmap);
  flags.set(kTransparent, config.transparent);
  flags.set(kDecorations, config.decorations);
  flags.set(kUndecoratedShadow, config.shadow);
  flags.set(kFocusable, config.focusable);
  // kOnTaskbar and kDontFocus both store the negation of their config field.
  flags.set(kDontFocus, !config.focus);
  // An owner window makes this one an owned pop-up.
  flags.set(kPopup, config.parent.has_value());
  return flags;
}

WindowFlags effective_flags(WindowFlags flags) {
  if (flags.has(kExclusiveFullscreen)) flags.set(kAlwaysOnTop);
  return flags;
}

std::uint32_t window_style(WindowFlags flags) {
  // Caption, system menu and clip-siblings form the base of every style; the fullscreen step below
  // can strip the first two again.
  std::uint32_t style = kWsCaption | kWsSysMenu | kWsClipSiblings;
  if (flags.has(kResizable)) style |= kWsSizeBox;
  if (flags.has(kMaximizable)) style |= kWsMaximizeBox;
  if (flags.has(kMinimizable)) style |= kWsMinimizeBox;
  if (flags.has(kVisible)) style |= kWsVisible;
  if (flags.has(kMinimized)) style |= kWsMinimize;
  if (flags.has(kMaximized)) style |= kWsMaximize;
  if (flags.has(kChild)) {
    style |= kWsChild;
    // Only a child without decorations loses caption and border here; an undecorated top-level
    // window keeps kWsCaption.
    if (!flags.has(kDecorations)) style &= ~(kWsCaption | kWsBorder);
  }
  if (flags.has(kPopup)) style |= kWsPopup;
  if (flags.has(kExclusiveFullscreen) || flags.has(kBorderlessFullscreen)) {
    // Removes caption, system menu, sizing and both boxes, and leaves bits such as visible, popup
    // or clip-siblings untouched.
    style &= ~kWsOverlappedWindow;
  }
  return style;
}

std::uint32_t window_ex_style(WindowFlags flags) {
  // Effective flags are used here, so exclusive fullscreen alone yields kWsExTopmost.
  flags = effective_flags(flags);
  std::uint32_t ex = kWsExAcceptFiles | kWsExWindowEdge;
  if (flags.has(kOnTaskbar) && !flags.has(kChild)) ex |= kWsExAppWindow;
  if (flags.has(kAlwaysOnTop)) ex |= kWsExTopmost;
  if (flags.has(kNoRedirectionBitmap)) ex |= kWsExNoRedirectionBitmap;
  if (flags.has(kIgnoreCursorEvents)) ex |= kWsExLayered | kWsExTransparent;
  if (flags.has(kRightToLeft)) ex |= kWsExLayoutRtl | kWsExRtlReading | kWsExRight;
  if (!flags.has(kFocusable)) ex |= kWsExNoActivate;
  return ex;
}

std::string describe(const NativeOp& native_op) {
  struct Describe {
    std::string operator()(const op::SetZOrder& o) const {
      switch (o.where) {
        case op::ZOrder::kTopmost:
          return "SetWindowPos(HWND_TOPMOST)";
        case op::ZOrder::kNoTopmost:
          return "SetWindowPos(HWND_NOTOPMOST)";
        case op::ZOrder::kBottom:
          return "SetWindowPos(HWND_BOTTOM)";
      }
      return "SetWindowPos(?)";
    }
    std::string operator()(const op::Invalidate&) const { return "InvalidateRgn"; }
    std::string operator()(const op::ShowWindow& o) const {
      return std::string("ShowWindow(") + show_name(o.command) + ")";
    }
    std::string operator()(const op::EnableCloseItem& o) const {
      return o.enabled ? "EnableMenuItem(SC_CLOSE, MF_ENABLED)"
                       : "EnableMenuItem(SC_CLOSE, MF_GRAYED)";
    }
    std::string operator()(const op::SetRetainMaximized& o) const {
      return o.retain ? "SetRetainMaximized(1)" : "SetRetainMaximized(0)";
    }
    std::string operator()(const op::SetStyles& o) const {
      return "SetStyles(" + hex(o.style) + ", " + hex(o.ex_style) + ")";
    }
    std::string operator()(const op::FrameChanged& o) const {
      return o.activate ? "SetWindowPos(SWP_FRAMECHANGED)"
                        : "SetWindowPos(SWP_FRAMECHANGED | SWP_NOACTIVATE)";
    }
  };
  return std::visit(Describe{}, native_op);
}

std::vector<NativeOp> apply_difference(WindowFlags old_flags, WindowFlags new_flags) {
  std::vector<NativeOp> ops;
  old_flags = effective_flags(old_flags);
  new_flags = effective_flags(new_flags);
  // Effective flags are compared, so exclusive fullscreen with and without an explicit
  // always-on-top counts as the same state and yields no operations.
  if (old_flags == new_flags) return ops;

  // Z-order changes come first, each followed by an Invalidate; clearing always-on-bottom goes to
  // not-topmost.
  if (changed(old_flags, new_flags, kAlwaysOnTop)) {
    ops.emplace_back(
        op::SetZOrder{new_flags.has(kAlwaysOnTop) ? op::ZOrder::kTopmost : op::ZOrder::kNoTopmost});
    ops.emplace_back(op::Invalidate{});
  }
  if (changed(old_flags, new_flags, kAlwaysOnBottom)) {
    ops.emplace_back(op::SetZOrder{new_flags.has(kAlwaysOnBottom) ? op::ZOrder::kBottom
                                                                  : op::ZOrder::kNoTopmost});
    ops.emplace_back(op::Invalidate{});
  }
  // Issued whenever a visible window was or becomes maximized, even if maximized did not change:
  // kShowMaximized while it stays or becomes maximized, kRestore when it stops.
  if (new_flags.has(kVisible) && (old_flags.has(kMaximized) || new_flags.has(kMaximized))) {
    ops.emplace_back(
        op::ShowWindow{new_flags.has(kMaximized) ? Show::kShowMaximized : Show::kRestore});
  }
  if (changed(old_flags, new_flags, kMinimized)) {
    ops.emplace_back(op::ShowWindow{new_flags.has(kMinimized) ? Show::kMinimize : Show::kRestore});
  }
  // Sent whenever either side is closable, so a window that stays closable still gets an enable
  // step; only a pair where neither is closable skips it.
  if (old_flags.has(kClosable) || new_flags.has(kClosable)) {
    ops.emplace_back(op::EnableCloseItem{new_flags.has(kClosable)});
  }
  // Hiding is not tied to a change: every target that is not visible gets kHide at this point.
  if (!new_flags.has(kVisible)) ops.emplace_back(op::ShowWindow{Show::kHide});

  // Example: old {kVisible}, new {kVisible, kResizable}. kResizable lies outside kOwnSteps, so
  // this block runs and wraps the restyle in SetRetainMaximized true and false.
  if (((old_flags.bits() ^ new_flags.bits()) & ~kOwnSteps.bits()) != 0) {
    ops.emplace_back(op::SetRetainMaximized{true});
    // A minimized target gets no SetStyles, but FrameChanged and the retain pair still run.
    if (!new_flags.has(kMinimized)) {
      std::uint32_t style = window_style(new_flags);
      // Showing is the last operation's job (ShowWindow below); setting
      // WS_VISIBLE here would show the window before its styles are
      // complete.
      if (!old_flags.has(kVisible)) style &= ~kWsVisible;
      ops.emplace_back(op::SetStyles{style, window_ex_style(new_flags)});
    }
    const bool fullscreen =
        new_flags.has(kExclusiveFullscreen) || new_flags.has(kBorderlessFullscreen);
    ops.emplace_back(op::FrameChanged{fullscreen});
    ops.emplace_back(op::SetRetainMaximized{false});
  }

  // Showing comes last, after the styles are complete; kDontFocus picks the no-activate variant.
  if (new_flags.has(kVisible)) {
    ops.emplace_back(
        op::ShowWindow{new_flags.has(kDontFocus) ? Show::kShowNoActivate : Show::kShow});
  }
  return ops;
}

WindowFlags flags_after_size(WindowFlags flags, bool size_maximized) {
  // With kRetainMaximizedOnSize set, the maximized bit stays as it was, whatever the size request
  // said.
  if (!flags.has(kRetainMaximizedOnSize)) flags.set(kMaximized, size_maximized);
  return flags;
}

double to_physical(Length length, double scale) {
  return length.logical ? length.value * scale : length.value;
}

SizeConstraints constraints_from(const WindowConfig& config) {
  // Config limits are always logical, so they scale with the window's monitor.
  auto logical = [](const std::optional<double>& v) -> std::optional<Length> {
    if (!v) return std::nullopt;
    return Length{*v, true};
  };
  return {logical(config.min_width), logical(config.min_height), logical(config.max_width),
          logical(config.max_height)};
}

std::uint32_t round_to_pixels(double physical) {
  // NaN, zero and negative values give 0; e.g. 1.5 rounds to 2, and 5e9 stops at 4294967295.
  if (std::isnan(physical) || physical <= 0) return 0;
  const double rounded = std::round(physical);
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  if (rounded >= kMax) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

std::int32_t to_int_size(std::uint32_t pixels) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::int32_t>::max();
  // Example: 3000000000 becomes 2147483647 instead of a negative int.
  return static_cast<std::int32_t>(std::min(pixels, kMax));
}

SignedSize initial_client_size(LogicalSize requested, const SizeConstraints& constraints,
                               double scale) {
  auto clamp = [scale](double value, const std::optional<Length>& min,
                       const std::optional<Length>& max) {
    // Applied one after the other, not std::clamp: a minimum above the
    // maximum must not be undefined behaviour, and the minimum is what keeps
    // the page usable.
    if (max) value = std::min(value, to_physical(*max, scale));
    if (min) value = std::max(value, to_physical(*min, scale));
    return value;
  };
  // Worked example: a requested 800 at scale 1.5 is 1200. A logical max of 600 lowers it to 900,
  // then a logical min of 1000 raises it to 1500.
  const double width = clamp(requested.width * scale, constraints.min_width, constraints.max_width);
  const double height =
      clamp(requested.height * scale, constraints.min_height, constraints.max_height);
  return {to_int_size(round_to_pixels(width)), to_int_size(round_to_pixels(height))};
}

SignedSize outer_size(SignedSize client, const FrameInsets& frame) {
  auto grow = [](std::int32_t size, std::int32_t a, std::int32_t b) {
    // Summed in 64 bits, then clamped to 0 … INT32_MAX, e.g. 800 with insets 8 and 8 gives 816;
    // negative insets cannot produce a negative size.
    const std::int64_t total = std::int64_t{size} + a + b;
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(total, 0, std::numeric_limits<std::int32_t>::max()));
  };
  return {grow(client.width, frame.left, frame.right),
          grow(client.height, frame.top, frame.bottom)};
}

TrackSizes track_sizes(const SizeConstraints& constraints, double scale, SignedSize system_min,
                       SignedSize system_max, const FrameInsets& frame) {
  auto pick = [scale](const std::optional<Length>& limit, std::int32_t fallback) {
    // A missing limit falls back to the system metric; both are treated as client sizes, and the
    // frame is added on top.
    return limit ? to_int_size(round_to_pixels(to_physical(*limit, scale))) : fallback;
  };
  TrackSizes sizes;
  sizes.min = outer_size({pick(constraints.min_width, system_min.width),
                          pick(constraints.min_height, system_min.height)},
                         frame);
  if (constraints.max_width || constraints.max_height) {
    sizes.max = outer_size({pick(constraints.max_width, system_max.width),
                            pick(constraints.max_height, system_max.height)},
                           frame);
  }
  return sizes;
}

DpiChange dpi_change(double old_scale, std::uint32_t new_dpi, PhysicalSize client,
                     bool maximized_or_fullscreen, bool drag_full_windows) {
  DpiChange change;
  change.new_scale = scale_for_dpi(new_dpi);
  // Scales equal within epsilon return at once, leaving new_client_size empty.
  if (std::abs(change.new_scale - old_scale) < std::numeric_limits<double>::epsilon()) {
    return change;
  }
  // The !(old_scale > 0) test also catches zero and NaN, which the division below cannot use; such
  // cases keep the old client size.
  if (maximized_or_fullscreen || !drag_full_windows || !(old_scale > 0)) {
    change.new_client_size = client;
  } else {
    auto rescale = [&](std::uint32_t pixels) {
      // Example: 800 pixels at old scale 1.0 and new scale 1.5 gives 1200.
      return round_to_pixels(pixels / old_scale * change.new_scale);
    };
    change.new_client_size = PhysicalSize{rescale(client.width), rescale(client.height)};
  }
  return change;
}

Rect place_after_dpi_change(const DpiPlacement& in) {
  if (in.windows_build >= kWindows11Build) return in.suggested;

  const SignedSize outer = outer_size(
      {to_int_size(in.new_client_size.width), to_int_size(in.new_client_size.height)}, in.frame);
  auto shifted = [](std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  };
  // Keeps the suggested top-left and adds the outer size of the announced client size, with each
  // edge clamped to the int32 range.
  Rect rect{in.suggested.left, in.suggested.top,
            shifted(std::int64_t{in.suggested.left} + outer.width),
            shifted(std::int64_t{in.suggested.top} + outer.height)};

  // Keep the cursor at the same fraction of the width, so the caption under
  // it does not jump away while dragging. A suggested rectangle without
  // width gives no fraction to keep.
  if (in.in_size_move && in.suggested.width() > 0) {
    // Example: suggested left 100, width 400 and cursor at 300 give ratio 0.5. A new width of 600
    // puts left at 0, so the rectangle shifts by -100. The cast truncates toward zero.
    const double ratio = static_cast<double>(in.cursor.x - std::int64_t{in.suggested.left}) /
                         static_cast<double>(in.suggested.width());
    const double left = in.cursor.x - ratio * static_cast<double>(rect.width());
    const std::int64_t bias = static_cast<std::int64_t>(left) - rect.left;
    rect.left = shifted(rect.left + bias);
    rect.right = shifted(rect.right + bias);
  }

  const MonitorHandle landed = in.monitor_from_rect(rect);
  if (landed == in.window_monitor) return rect;

  // Nudge the window one pixel at a time back to the monitor it belongs to.
  const Rect wrong = in.monitor_rect(landed);
  const Rect& home = in.window_monitor_rect;
  // The direction comes from the edge the wrong monitor shares with home: a monitor to the right
  // moves the window left, one to the left moves it right, one above moves it down and one below
  // moves it up.
  const int dx = wrong.left == home.right ? -1 : wrong.right == home.left ? 1 : 0;
  const int dy = wrong.bottom == home.top ? 1 : wrong.top == home.bottom ? -1 : 0;
  if (dx == 0 && dy == 0) return rect;  // steps of nothing would change nothing
  // At most the home monitor's width plus height steps are taken.
  const std::int64_t limit = home.width() + home.height();
  for (std::int64_t step = 0; step < limit; ++step) {
    const Rect next{shifted(std::int64_t{rect.left} + dx), shifted(std::int64_t{rect.top} + dy),
                    shifted(std::int64_t{rect.right} + dx),
                    shifted(std::int64_t{rect.bottom} + dy)};
    if (next == rect) break;  // pinned at the coordinate range
    rect = next;
    if (in.monitor_from_rect(rect) == in.window_monitor) break;
  }
  return rect;
}

Theme decide_theme(const ThemeInputs& in) {
  if (!in.dark_mode_supported) return Theme::kLight;
  bool dark = false;
  if (in.preferred) {
    // Precedence: an explicit preference first, then the registry value, where 0 means dark, then
    // the system callback if one is set.
    dark = *in.preferred == Theme::kDark;
  } else if (in.apps_use_light_theme) {
    dark = *in.apps_use_light_theme == 0;
  } else {
    dark = in.system_prefers_dark && in.system_prefers_dark();
  }
  // High contrast themes bring their own colours; a dark caption would fight
  // them.
  if (in.high_contrast) dark = false;
  return dark ? Theme::kDark : Theme::kLight;
}

bool dark_mode_supported(std::uint32_t major_version, std::uint32_t build) {
  return major_version >= 10 && build >= 17763;
}

std::uint32_t dark_mode_attribute(std::uint32_t build) { return build < 18986 ? 19 : 20; }

}  // namespace quilmar::shell
