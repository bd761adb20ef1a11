/*
 * Builds the text of the missing-browser dialog from a browser search and shows it as a fixed-size
 * X window. lay_out measures the lines, with the loaded core font or fixed sizes when none loads.
 * draw paints the background, the text and the OK box from that layout.
 * show_missing_runtime_dialog creates the window, sets its window-manager properties, then runs
 * its own event loop until the user dismisses it, and frees the GC, window and font before
 * returning.
 */
#include "shell/x11/missing_runtime_dialog.h"

#include <X11/keysym.h>

#include <algorithm>
#include <string>

#include "shell/x11/xlib.h"

namespace quilmar::shell::x11 {

namespace {

// Pixel sizes: the button sits at the bottom right, one margin away from the text and from the
// window's edges.
constexpr int kMargin = 20;
constexpr int kButtonWidth = 90;
constexpr int kButtonHeight = 28;

struct Layout {
  int width = 0, height = 0, line_height = 0, ascent = 0;
  int button_x = 0, button_y = 0;
};

// The width is the widest line plus two margins, and the height stacks margin, text, margin,
// button and margin. With no font, three 40-character lines give width 40*7+40=320, button_x
// 320-20-90=210, text height 3*17=51, button_y 20+51+20=91 and height 91+28+20=139.
Layout lay_out(XFontStruct* font, const std::vector<std::string>& lines) {
  Layout layout;
  // With no font, an ascent of 11, a line height of 17 and 7 pixels a character are used.
  layout.ascent = font ? font->ascent : 11;
  layout.line_height = font ? font->ascent + font->descent + 4 : 17;
  int text_width = 0;
  for (const std::string& line : lines) {
    const int width = font ? XTextWidth(font, line.data(), static_cast<int>(line.size()))
                           : static_cast<int>(line.size()) * 7;
    text_width = std::max(text_width, width);
  }
  layout.width = text_width + 2 * kMargin;
  const int text_height = static_cast<int>(lines.size()) * layout.line_height;
  layout.button_x = layout.width - kMargin - kButtonWidth;
  layout.button_y = kMargin + text_height + kMargin;
  layout.height = layout.button_y + kButtonHeight + kMargin;
  return layout;
}

// Repaints everything each time: a white fill over the whole layout, then black text whose first
// baseline lies one ascent below the top margin, then the button outline with its label centred
// (14 pixels wide when there is no font).
void draw(Display* display, XWindow window, GC gc, XFontStruct* font, const Layout& layout,
          const std::vector<std::string>& lines) {
  const int screen = DefaultScreen(display);
  XSetForeground(display, gc, WhitePixel(display, screen));
  XFillRectangle(display, window, gc, 0, 0, static_cast<unsigned>(layout.width),
                 static_cast<unsigned>(layout.height));
  XSetForeground(display, gc, BlackPixel(display, screen));
  int y = kMargin + layout.ascent;
  for (const std::string& line : lines) {
    XDrawString(display, window, gc, kMargin, y, line.data(), static_cast<int>(line.size()));
    y += layout.line_height;
  }
  XDrawRectangle(display, window, gc, layout.button_x, layout.button_y, kButtonWidth,
                 kButtonHeight);
  const int label_width =
      font ? XTextWidth(font, kOkButton.data(), static_cast<int>(kOkButton.size())) : 14;
  XDrawString(display, window, gc, layout.button_x + (kButtonWidth - label_width) / 2,
              layout.button_y + (kButtonHeight + layout.ascent) / 2 - 1, kOkButton.data(),
              static_cast<int>(kOkButton.size()));
}

}  // namespace

// With a search error, only that error and the line about QUILMAR_BROWSER are shown. Otherwise the
// install advice is shown, and any Flatpak browsers found are listed joined by commas (two found
// give "Found, but not usable: a, b.").
std::vector<std::string> missing_runtime_lines(const browser::chromium::BrowserSearch& search) {
  if (!search.error.empty()) return {search.error + ".", "", std::string(kCorrectChoiceLine)};
  std::vector<std::string> lines = {std::string(kNoBrowserLine),      "",
                                    std::string(kBrowserChoicesLine), std::string(kInstallLine),
                                    std::string(kInstallCommandLine), std::string(kStartAgainLine)};
  if (!search.flatpaks.empty()) {
    std::string found(kFlatpaksFoundLine);
    for (std::size_t i = 0; i < search.flatpaks.size(); ++i) {
      found += (i ? ", " : "") + search.flatpaks[i];
    }
    lines.insert(lines.end(), {"", std::string(kFlatpakLine), found + "."});
  }
  return lines;
}

void show_missing_runtime_dialog(X11Backend& backend, XWindow owner,
                                 const std::vector<std::string>& lines) {
  Display* display = backend.display();
  if (!display) return;
  const Atoms& atoms = backend.atoms();
  const int screen = DefaultScreen(display);
  // Tries a 13-pixel misc-fixed font, then the "fixed" alias; when both fail, font stays null and
  // layout and drawing use their fixed sizes.
  XFontStruct* font =
      XLoadQueryFont(display, "-misc-fixed-medium-r-normal--13-*-*-*-*-*-iso8859-1");
  if (!font) font = XLoadQueryFont(display, "fixed");
  const Layout layout = lay_out(font, lines);

  XSetWindowAttributes attributes{};
  attributes.background_pixel = WhitePixel(display, screen);
  attributes.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | StructureNotifyMask;
  const XWindow window =
      XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(layout.width),
                    static_cast<unsigned>(layout.height), 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  const std::string title(kMissingRuntimeTitle);
  XStoreName(display, window, title.c_str());
  // Sets the UTF-8 _NET_WM_NAME alongside the WM_NAME that XStoreName set.
  XChangeProperty(display, window, atoms.net_wm_name, atoms.utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  // XClassHint takes non-const char pointers, so the constants are first copied into mutable
  // strings.
  std::string name(kWindowClassName), window_class(kWindowClass);
  XClassHint class_hint{name.data(), window_class.data()};
  XSetClassHint(display, window, &class_hint);
  // A fixed size: the text does not reflow.
  XSizeHints size_hints{};
  size_hints.flags = PMinSize | PMaxSize;
  size_hints.min_width = size_hints.max_width = layout.width;
  size_hints.min_height = size_hints.max_height = layout.height;
  XSetWMNormalHints(display, window, &size_hints);
  // With WM_DELETE_WINDOW registered, the close button arrives as the ClientMessage handled in the
  // loop below.
  Atom protocols[] = {atoms.wm_delete_window};
  XSetWMProtocols(display, window, protocols, 1);
  const long type = static_cast<long>(atoms.net_wm_window_type_dialog);
  XChangeProperty(display, window, atoms.net_wm_window_type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&type), 1);
  // Only with an owner is the dialog marked transient for it and modal.
  if (owner) {
    XSetTransientForHint(display, window, owner);
    const long modal = static_cast<long>(atoms.net_wm_state_modal);
    XChangeProperty(display, window, atoms.net_wm_state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&modal), 1);
  }
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(display, window, &hints);
  GC gc = XCreateGC(display, window, 0, nullptr);
  if (font) XSetFont(display, gc, font->fid);
  XMapRaised(display, window);
  XFlush(display);

  // Only the dialog's events are taken; the rest wait in the queue for the
  // loop.
  auto ours = [](Display*, XEvent* event, XPointer arg) -> int {
    return event->xany.window == *reinterpret_cast<XWindow*>(arg) ? True : False;
  };
  // Passed by address to the predicate. It is set to 0 on DestroyNotify, so that no further event
  // matches and the window is not destroyed a second time.
  XWindow target = window;
  bool open = true;
  while (open) {
    XEvent event;
    XIfEvent(display, &event, ours, reinterpret_cast<XPointer>(&target));
    switch (event.type) {
      case Expose:
        // Only the last Expose of a series repaints, since draw redraws the whole window anyway.
        if (event.xexpose.count == 0) draw(display, window, gc, font, layout, lines);
        break;
      case MapNotify:
        // Keys reach a dialog that has the focus; without a window manager
        // nobody else gives it.
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        break;
      case KeyPress: {
        // Index 0 gives the unshifted keysym, so shift state does not change which keys close the
        // dialog.
        const KeySym key = XLookupKeysym(&event.xkey, 0);
        if (key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space) {
          open = false;
        }
        break;
      }
      case ButtonPress: {
        const XButtonEvent& button = event.xbutton;
        // Only Button1 inside the button closes the dialog; the right and bottom edges are
        // excluded. Any other click keeps it open.
        open = !(button.button == Button1 && button.x >= layout.button_x &&
                 button.x < layout.button_x + kButtonWidth && button.y >= layout.button_y &&
                 button.y < layout.button_y + kButtonHeight);
        break;
      }
      case ClientMessage:
        if (event.xclient.message_type == atoms.wm_protocols &&
            static_cast<Atom>(event.xclient.data.l[0]) == atoms.wm_delete_window) {
          open = false;
        }
        break;
      case DestroyNotify:
        open = false;
        target = 0;
        break;
      default:
        break;
    }
  }
  XFreeGC(display, gc);
  // The window is destroyed only while it still exists, and the font is freed only if one was
  // loaded.
  if (target) XDestroyWindow(display, window);
  if (font) XFreeFont(display, font);
  XFlush(display);
}

}  // namespace quilmar::shell::x11
