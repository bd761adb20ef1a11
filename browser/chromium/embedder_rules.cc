#include "browser/chromium/embedder_rules.h"

#include "base/overloaded.h"

namespace quilmar::browser::chromium::embedder {

namespace {
// How the browser titles its developer tools' window ("DevTools - <address>").
constexpr std::string_view kDeveloperToolsTitle = "DevTools";
}  // namespace

Actions EmbedderRules::handle(const Input& input) {
  Actions out;
  State& s = state_;
  std::visit(base::Overloaded{
                 [&](const SetParent& in) { s.visible = in.visible; },
                 [&](const Prepare&) {
                   // Whatever is left of an earlier browser is not this one's.
                   release_window(out, /*report=*/true);
                   out.push_back(StopLooking{});
                   s.attached = false;
                   out.push_back(StartWatching{});
                 },
                 [&](const Attach& in) {
                   s.attached = true;
                   out.push_back(LookFor{in.pid});
                 },
                 [&](const WindowFound& in) {
                   release_window(out, /*report=*/true);
                   s.window = true;
                   s.mapped = mapping_ == Mapping::kByBrowser && in.mapped;
                   s.hidden = false;
                   // It may have taken the focus before we listened.
                   if (in.focused && !s.focus_inside) {
                     s.focus_inside = true;
                     out.push_back(ReportFocus{true});
                   }
                   out.push_back(Place{s.bounds});
                   apply_visibility(out);
                   out.push_back(TellPosition{s.bounds.value_or(Bounds{})});
                   give_focus_if_wanted(out, in.parent_focused);
                 },
                 [&](const SetBounds& in) {
                   s.bounds = in.bounds;
                   if (!s.window) return;
                   out.push_back(Place{s.bounds});
                   apply_visibility(out);
                 },
                 [&](const SetVisible& in) {
                   s.visible = in.visible;
                   if (s.window) apply_visibility(out);
                 },
                 [&](const FocusWanted&) {
                   s.focus_wanted = true;
                   give_focus_if_wanted(out, false);
                 },
                 [&](const ParentMoved&) {
                   if (s.window) out.push_back(TellPosition{s.bounds.value_or(Bounds{})});
                 },
                 [&](const WindowMapped& in) {
                   if (!s.window) return;
                   s.mapped = true;
                   // The browser maps its window whenever it likes; a window that
                   // must not show goes again.
                   if (!s.visible) {
                     apply_visibility(out);
                   } else {
                     give_focus_if_wanted(out, in.parent_focused);
                   }
                 },
                 [&](const WindowUnmapped&) { s.mapped = false; },
                 [&](const WindowConfigured& in) {
                   // The browser takes itself for a top-level window and may size
                   // itself (a remembered placement): it stays at the web view's
                   // bounds.
                   if (!s.window || !s.bounds || in.bounds == *s.bounds) return;
                   out.push_back(Place{s.bounds});
                   apply_visibility(out);
                 },
                 [&](const FocusChanged& in) {
                   if (in.inside == s.focus_inside) return;
                   s.focus_inside = in.inside;
                   out.push_back(ReportFocus{in.inside});
                 },
                 [&](const WindowGone& in) {
                   if (!s.window) return;
                   // Going with our own window: the program is ending it, and
                   // there is nobody left to tell.
                   if (in.cause == WindowGone::Cause::kWithParent) {
                     s.focus_inside = false;
                     release_window(out, /*report=*/false);
                     return;
                   }
                   release_window(out, /*report=*/true);
                   if (s.attached) out.push_back(ReportLost{});
                 },
                 [&](const Detach&) {
                   release_window(out, /*report=*/true);
                   out.push_back(StopLooking{});
                   s.attached = false;
                 },
             },
             input);
  return out;
}

void EmbedderRules::release_window(Actions& out, bool report) {
  // The focus was in content that is gone: the loss is told, so that the
  // next browser's gain is a change and not a repeat.
  if (state_.focus_inside && report) {
    state_.focus_inside = false;
    out.push_back(ReportFocus{false});
  }
  if (!state_.window) return;
  out.push_back(Forget{});
  state_.window = false;
  state_.mapped = false;
  state_.hidden = false;
}

void EmbedderRules::apply_visibility(Actions& out) {
  State& s = state_;
  if (mapping_ == Mapping::kByEmbedder) {
    if (s.visible && !s.mapped) {
      out.push_back(Show{});
      s.mapped = true;
    } else if (!s.visible && s.mapped) {
      out.push_back(Hide{});
      s.mapped = false;
    }
    return;
  }
  // The browser maps its window itself; we only hide it (its error page,
  // until ours replaces it) and show what we hid.
  if (!s.visible && s.mapped) {
    out.push_back(Hide{});
    s.hidden = true;
  } else if (s.visible && s.hidden) {
    out.push_back(Show{});
    s.hidden = false;
  }
}

void EmbedderRules::give_focus_if_wanted(Actions& out, bool parent_focused) {
  State& s = state_;
  // The shell's window holds a focus that belongs to the page.
  if (parent_focused) s.focus_wanted = true;
  if (!s.focus_wanted || !s.window || !s.mapped) return;
  s.focus_wanted = false;
  out.push_back(GiveFocus{});
}

OtherWindowAction other_window_action(std::string_view title) {
  return title.starts_with(kDeveloperToolsTitle) ? OtherWindowAction::kClose
                                                 : OtherWindowAction::kKeep;
}

}  // namespace quilmar::browser::chromium::embedder
