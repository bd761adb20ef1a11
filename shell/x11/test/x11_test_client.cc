// x11-test-client COMMAND ...: acts on the X display as a user, a window
// manager or another program would, for the X11 shell's end-to-end tests,
// and prints what it finds as JSON.
//
//   tree                       top-level windows and their children
//   props WINDOW               the properties the shell sets on its window
//   close WINDOW               WM_DELETE_WINDOW, as a window manager's close
//   focus WINDOW               give WINDOW the keyboard focus
//   resize WINDOW W H          resize, as a window manager would
//   destroy WINDOW             destroy a window of another client, as any
//                              client may
//   reparent WINDOW PARENT X Y take a window of another client into PARENT
//                              (the root: 0) at (X, Y)
//   set-dpi DPI                Xft.dpi in the root's resource database
//   cover W H                  a window of another program that takes the
//                              focus; lives until standard input closes
//   drag WINDOW drop|leave X Y FILE...
//                              an XDND source dragging FILEs over WINDOW at
//                              (X, Y) and a few points beside it, then
//                              dropping or leaving
//   portal dark|light          a desktop portal on the session bus that
//                              answers the colour-scheme setting; a line
//                              "dark" or "light" on standard input changes
//                              it (and signals the change), "flood N" sends
//                              N changes that alternate and end on the
//                              other scheme
//   ping WINDOW N              N _NET_WM_PING messages to WINDOW, as fast as
//                              the server takes them; prints how many
//                              answers came back and the newest's number
//   spoof dark|light N         another program on the session bus sending
//                              N SettingChanged signals as the portal would,
//                              to everyone and to each connection directly
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dbus/dbus.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The connection every X command uses; main opens it only for those, as portal and spoof return
// before it exists.
Display* display = nullptr;

// Installed as the Xlib error handler, so a request on a window that is gone or not ours reports
// nothing and the command carries on, rather than Xlib's default handler ending the process.
int ignore_error(Display*, XErrorEvent*) { return 0; }

// only_if_exists is False, so the atom is created when missing and the result can always be sent.
Atom atom(const char* name) { return XInternAtom(display, name, False); }

// Copies the server's string and frees it; an atom without a name gives an empty string.
std::string atom_name(Atom value) {
  char* name = XGetAtomName(display, value);
  std::string text = name ? name : "";
  if (name) XFree(name);
  return text;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Reads the whole property, of any type and up to 2^24 units, as raw bytes; an absent property
// gives no bytes and a type of 0.
std::vector<unsigned char> property(Window window, Atom name, Atom* type_out = nullptr,
                                    int* format_out = nullptr, unsigned long* items_out = nullptr) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned char> bytes;
  if (XGetWindowProperty(display, window, name, 0, 1 << 24, False, AnyPropertyType, &type, &format,
                         &items, &after, &data) == Success &&
      data) {
    // Xlib returns 32-bit items as an array of long, so each takes sizeof(long) bytes in memory (8
    // on a 64-bit build), while 8- and 16-bit items take 1 and 2.
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    bytes.assign(data, data + items * unit);
    XFree(data);
  }
  if (type_out) *type_out = type;
  if (format_out) *format_out = format;
  if (items_out) *items_out = items;
  return bytes;
}

// The bytes are taken as text whatever the property's type, so a missing property reads as an
// empty name.
std::string text_property(Window window, const char* name) {
  auto bytes = property(window, atom(name));
  return std::string(bytes.begin(), bytes.end());
}

// With every window inside it (a window manager's frame holds ours, which
// holds the browser's).
void print_window(Window window) {
  // A failing query leaves the zeroed attributes, so a window gone in the meantime prints with
  // size 0 and unmapped rather than stopping the walk.
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  std::printf(
      "{\"id\":%lu,\"x\":%d,\"y\":%d,\"width\":%d,\"height\":%d,\"mapped\":%s,"
      "\"override\":%s,\"name\":%s",
      window, attributes.x, attributes.y, attributes.width, attributes.height,
      attributes.map_state == IsViewable ? "true" : "false",
      attributes.override_redirect ? "true" : "false",
      json_string(text_property(window, "WM_NAME")).c_str());
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::printf(",\"children\":[");
  // The recursion follows each child's own tree, so a frame's children and theirs appear nested.
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      if (i) std::printf(",");
      print_window(children[i]);
    }
    if (children) XFree(children);
  }
  std::printf("]}");
}

int tree() {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  // Bottom to top: the stacking order.
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  std::printf("[");
  for (unsigned i = 0; i < count; ++i) {
    if (i) std::printf(",");
    print_window(children[i]);
  }
  std::printf("]\n");
  if (children) XFree(children);
  return 0;
}

// Prints one JSON object; class, pid, minimum size, XdndAware and transient-for appear only when
// the window has them.
int props(Window window) {
  std::printf("{\"netWmName\":%s,\"wmName\":%s",
              json_string(text_property(window, "_NET_WM_NAME")).c_str(),
              json_string(text_property(window, "WM_NAME")).c_str());
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint)) {
    std::printf(",\"class\":[%s,%s]", json_string(hint.res_name).c_str(),
                json_string(hint.res_class).c_str());
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  auto pid = property(window, atom("_NET_WM_PID"));
  // The pid is the first 32-bit item, which Xlib holds as a long.
  if (pid.size() >= sizeof(long)) std::printf(",\"pid\":%ld", *reinterpret_cast<long*>(pid.data()));
  XSizeHints hints{};
  long supplied = 0;
  // hasMinSize reports whether PMinSize was set; the minimum is printed either way and is 0 when
  // unset.
  if (XGetWMNormalHints(display, window, &hints, &supplied)) {
    std::printf(",\"minSize\":[%d,%d],\"hasMinSize\":%s", hints.min_width, hints.min_height,
                (hints.flags & PMinSize) ? "true" : "false");
  }
  unsigned long items = 0;
  auto icon = property(window, atom("_NET_WM_ICON"), nullptr, nullptr, &items);
  std::printf(",\"iconSizes\":[");
  const long* values = reinterpret_cast<const long*>(icon.data());
  bool first = true;
  bool opaque_somewhere = false;
  // _NET_WM_ICON holds images back to back, each as width, height and then width*height ARGB
  // pixels: a 16x16 and a 32x32 icon take 2+256+2+1024 = 1284 items. The loop stops at a size that
  // is not positive or at an image that would run past the end.
  for (unsigned long i = 0; i + 2 <= items;) {
    const long width = values[i], height = values[i + 1];
    if (width <= 0 || height <= 0 || i + 2 + width * height > items) break;
    for (long p = 0; p < width * height; ++p) {
      // The top byte of each pixel is its alpha; a single pixel with alpha 0xFF anywhere sets the
      // flag.
      opaque_somewhere = opaque_somewhere || ((values[i + 2 + p] >> 24) & 0xFF) == 0xFF;
    }
    std::printf("%s[%ld,%ld]", first ? "" : ",", width, height);
    first = false;
    i += 2 + static_cast<unsigned long>(width * height);
  }
  std::printf("],\"iconHasOpaquePixels\":%s", opaque_somewhere ? "true" : "false");
  auto aware = property(window, atom("XdndAware"));
  if (aware.size() >= sizeof(long)) {
    std::printf(",\"xdndAware\":%ld", *reinterpret_cast<long*>(aware.data()));
  }
  Window transient_for = 0;
  if (XGetTransientForHint(display, window, &transient_for)) {
    std::printf(",\"transientFor\":%lu", transient_for);
  }
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  std::printf(",\"width\":%d,\"height\":%d}\n", attributes.width, attributes.height);
  return 0;
}

// Sends a 32-bit ClientMessage with five data words. `to` receives the event, `about` is the
// window named in it, and `mask` chooses who is told; with an empty mask the event goes to the
// client that created `to`.
void client_message(Window to, Window about, Atom type, long l0, long l1, long l2, long l3, long l4,
                    long mask = NoEventMask) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = about;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(display, to, False, mask, &event);
  // Flushed at once, since a command may end or block right after sending.
  XFlush(display);
}

// Maps a black window at the top left and waits until it is mapped before taking the focus, which
// an unmapped window cannot get. It then prints the window's id and lives until standard input
// reaches its end.
int cover(int width, int height) {
  XSetWindowAttributes attributes{};
  attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
  attributes.event_mask = StructureNotifyMask;
  Window window =
      XCreateWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                    static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWBackPixel | CWEventMask, &attributes);
  XStoreName(display, window, "cover");
  XMapRaised(display, window);
  for (XEvent event;;) {
    XNextEvent(display, &event);
    // The StructureNotifyMask set at creation is what delivers MapNotify here.
    if (event.type == MapNotify) break;
  }
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  std::printf("%lu\n", window);
  std::fflush(stdout);
  char buffer[64];
  // Reading until end of file or an error keeps the window alive; the connection closes after
  // return.
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}

// Acts as an XDND source: builds a text/uri-list and owns XdndSelection through a hidden window.
// It sends enter, three positions and then a drop or a leave to the target, serving selection
// requests and printing the target's messages between steps.
int drag(Window target, bool drop, int x, int y, const std::vector<std::string>& files) {
  const Atom uri_list = atom("text/uri-list");
  const Atom selection = atom("XdndSelection");
  std::string list;
  for (const auto& file : files) {
    list += "file://";
    for (unsigned char c : file) {
      if (std::isalnum(c) || std::strchr("/-_.~", c)) {
        list += static_cast<char>(c);
      } else {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        list += escaped;
      }
    }
    list += "\r\n";
  }
  // A 1x1 window that is never mapped serves as the source; XDND replies from the target are
  // addressed to it.
  Window source = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, selection, source, CurrentTime);
  int origin_x = 0, origin_y = 0;
  Window child = 0;
  // The target's origin on the root turns the given window-relative points into the root
  // coordinates that XdndPosition carries.
  XTranslateCoordinates(display, target, DefaultRootWindow(display), 0, 0, &origin_x, &origin_y,
                        &child);
  // Handles events for `ms` milliseconds, waiting on the connection in 20 ms steps, so the loop
  // neither spins nor overshoots the deadline by much.
  auto serve = [&](int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionRequest) {
          const XSelectionRequestEvent& request = event.xselectionrequest;
          XEvent reply{};
          reply.xselection.type = SelectionNotify;
          reply.xselection.requestor = request.requestor;
          reply.xselection.selection = request.selection;
          reply.xselection.target = request.target;
          reply.xselection.time = request.time;
          reply.xselection.property = None;
          // Only text/uri-list is served; any other target gets a reply whose property stays None,
          // which refuses the conversion.
          if (request.target == uri_list) {
            XChangeProperty(display, request.requestor, request.property, uri_list, 8,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(list.data()),
                            static_cast<int>(list.size()));
            reply.xselection.property = request.property;
          }
          XSendEvent(display, request.requestor, False, NoEventMask, &reply);
          XFlush(display);
        } else if (event.type == ClientMessage) {
          // In the target's replies the fifth word holds an action, printed by name, and 0 prints
          // as an empty string; l1 holds XdndStatus's flags.
          const auto action = static_cast<Atom>(event.xclient.data.l[4]);
          std::printf("{\"message\":%s,\"l1\":%ld,\"action\":%s}\n",
                      json_string(atom_name(event.xclient.message_type)).c_str(),
                      event.xclient.data.l[1],
                      json_string(action ? atom_name(action) : "").c_str());
          std::fflush(stdout);
        }
      }
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      ::poll(&fd, 1, 20);
    }
  };
  // The top byte of the second word is the XDND version, 5 here; the next three words list the
  // offered types, with the unused third slot left 0.
  client_message(target, target, atom("XdndEnter"), static_cast<long>(source), 5L << 24,
                 static_cast<long>(uri_list), static_cast<long>(atom("UTF8_STRING")), 0);
  const int points[][2] = {{x, y}, {x + 5, y + 3}, {x + 10, y + 6}};
  for (const auto& point : points) {
    // XdndPosition packs the root x into the high 16 bits and the root y into the low 16: (100,
    // 50) gives 100<<16 | 50 = 6553650.
    const long root_point = ((origin_x + point[0]) << 16) | ((origin_y + point[1]) & 0xFFFF);
    client_message(target, target, atom("XdndPosition"), static_cast<long>(source), 0, root_point,
                   CurrentTime, static_cast<long>(atom("XdndActionCopy")));
    // Each step serves for 300 ms, so the target can answer one position before the next is sent.
    serve(300);
  }
  if (drop) {
    client_message(target, target, atom("XdndDrop"), static_cast<long>(source), 0, CurrentTime, 0,
                   0);
  } else {
    client_message(target, target, atom("XdndLeave"), static_cast<long>(source), 0, 0, 0, 0);
  }
  // A second of serving gives the target time to fetch the selection after a drop and to send its
  // finish message.
  serve(1000);
  XDestroyWindow(display, source);
  XSync(display, False);
  return 0;
}

// The appearance setting's values: 1 prefers dark and 2 light, and any word other than "dark" maps
// to light.
dbus_uint32_t scheme_value(const std::string& name) { return name == "dark" ? 1 : 2; }

// Appends the value as a variant holding a uint32, the shape in which ReadOne answers.
void append_value(DBusMessage* message, dbus_uint32_t value) {
  DBusMessageIter iter, variant;
  dbus_message_iter_init_append(message, &iter);
  dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, "u", &variant);
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &value);
  dbus_message_iter_close_container(&iter, &variant);
}

// Builds the portal's SettingChanged signal with its namespace, key and variant uint32 value; the
// caller owns the returned message and must unref it.
DBusMessage* setting_changed(dbus_uint32_t value) {
  DBusMessage* signal = dbus_message_new_signal(
      "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged");
  const char* name_space = "org.freedesktop.appearance";
  const char* key = "color-scheme";
  dbus_message_append_args(signal, DBUS_TYPE_STRING, &name_space, DBUS_TYPE_STRING, &key,
                           DBUS_TYPE_INVALID);
  DBusMessageIter iter, variant;
  dbus_message_iter_init_append(signal, &iter);
  dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, "u", &variant);
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &value);
  dbus_message_iter_close_container(&iter, &variant);
  return signal;
}

// dbus_connection_send queues the message with its own reference, so the caller's reference can be
// dropped at once.
void send_and_free(DBusConnection* bus, DBusMessage* message) {
  dbus_connection_send(bus, message, nullptr);
  dbus_message_unref(message);
}

// Sends SettingChanged from an ordinary connection that does not own the portal's name, both as a
// broadcast and addressed to each other connection, and prints how many connections it addressed.
int spoof(const std::string& scheme, int count) {
  DBusError error;
  dbus_error_init(&error);
  // A private connection is one this function may close itself, as it does at the end.
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error.message);
    return 1;
  }
  // Everyone on the bus, to reach the client directly as well.
  DBusMessage* list = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "ListNames");
  // ListNames returns an array of strings; if the call fails, names is null and only broadcasts
  // are sent.
  DBusMessage* names = dbus_connection_send_with_reply_and_block(bus, list, 5000, &error);
  dbus_message_unref(list);
  std::vector<std::string> peers;
  if (names) {
    DBusMessageIter iter, array;
    dbus_message_iter_init(names, &iter);
    dbus_message_iter_recurse(&iter, &array);
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRING) {
      const char* name = nullptr;
      dbus_message_iter_get_basic(&array, &name);
      // Only unique names, which start with ':', are kept, so no connection is counted twice under
      // a well-known name; its own unique name is skipped.
      if (name[0] == ':' && std::strcmp(name, dbus_bus_get_unique_name(bus)) != 0)
        peers.emplace_back(name);
      dbus_message_iter_next(&array);
    }
    dbus_message_unref(names);
  }
  const dbus_uint32_t value = scheme_value(scheme);
  // Each round sends one broadcast plus one direct copy per peer, so a count of 3 with 2 peers
  // sends 9 signals.
  for (int i = 0; i < count; ++i) {
    send_and_free(bus, setting_changed(value));
    for (const auto& peer : peers) {
      DBusMessage* direct = setting_changed(value);
      dbus_message_set_destination(direct, peer.c_str());
      send_and_free(bus, direct);
    }
  }
  // The flush makes the queued signals leave before the connection closes.
  dbus_connection_flush(bus);
  std::printf("%zu\n", peers.size());
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  return 0;
}

// Owns the portal's well-known name and answers ReadOne with the current value and any other call
// with UnknownMethod. Lines on standard input become SettingChanged signals until input closes.
int portal(const std::string& initial) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error.message);
    return 1;
  }
  // DO_NOT_QUEUE fails at once if another connection already holds the name, so this process never
  // waits in line for it.
  if (dbus_bus_request_name(bus, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                            &error) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    std::fprintf(stderr, "cannot own the portal's name\n");
    return 1;
  }
  dbus_uint32_t value = scheme_value(initial);
  // ready is printed only once the name is owned, so a caller can wait for it before starting the
  // client.
  std::printf("ready\n");
  std::fflush(stdout);
  int bus_fd = -1;
  dbus_connection_get_unix_fd(bus, &bus_fd);
  std::string input;
  while (true) {
    // A zero timeout moves whatever is already readable or queued without blocking; the poll below
    // does the waiting.
    dbus_connection_read_write(bus, 0);
    while (DBusMessage* message = dbus_connection_pop_message(bus)) {
      if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
        DBusMessage* reply =
            dbus_message_is_method_call(message, "org.freedesktop.portal.Settings", "ReadOne")
                ? dbus_message_new_method_return(message)
                : dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_METHOD, "not here");
        // Only ReadOne's reply carries the value; the call's arguments are not looked at.
        if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN)
          append_value(reply, value);
        dbus_connection_send(bus, reply, nullptr);
        dbus_message_unref(reply);
      }
      dbus_message_unref(message);
    }
    dbus_connection_flush(bus);
    // Waits without a timeout until the bus or standard input is readable.
    pollfd fds[] = {{bus_fd, POLLIN, 0}, {0, POLLIN, 0}};
    ::poll(fds, 2, -1);
    if (fds[1].revents) {
      char buffer[64];
      const ssize_t n = ::read(0, buffer, sizeof buffer);
      // End of input or a read error ends the loop and then the process.
      if (n <= 0) break;
      input.append(buffer, static_cast<std::size_t>(n));
      std::size_t end;
      // Input is buffered up to each newline, so a line split across reads is handled whole; a
      // last line without a newline is never acted on.
      while ((end = input.find('\n')) != std::string::npos) {
        const std::string line = input.substr(0, end);
        input.erase(0, end + 1);
        if (line.starts_with("flood ")) {
          const int count = std::atoi(line.c_str() + 6);
          const dbus_uint32_t from = value;
          // A flood switches the value to the other scheme and alternates its signals so that the
          // last one, at i = count-1, carries the new value: from dark, flood 3 sends light, dark,
          // light. flood 0 changes the value ReadOne reports without sending any signal.
          value = from == 1 ? 2 : 1;
          for (int i = 0; i < count; ++i) {
            send_and_free(bus, setting_changed((count - i) % 2 == 1 ? value : from));
          }
        } else {
          // Any other line sets the scheme by name through scheme_value and announces it with one
          // signal.
          value = scheme_value(line);
          send_and_free(bus, setting_changed(value));
        }
        dbus_connection_flush(bus);
      }
    }
  }
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  return 0;
}

}  // namespace

// portal and spoof need only the session bus and are handled before the display is opened; every
// other command needs a display.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "portal") return portal(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "spoof") return spoof(argv[2], std::atoi(argv[3]));
  if (argc < 2) {
    std::fputs("usage: x11-test-client COMMAND ...\n", stderr);
    return 2;
  }
  display = XOpenDisplay(nullptr);
  if (!display) {
    std::fputs("cannot open the display\n", stderr);
    return 1;
  }
  XSetErrorHandler(ignore_error);
  const std::string command = argv[1];
  // strtoul with base 0 accepts decimal, 0x hex or leading-zero octal window ids.
  auto window_arg = [&](int i) { return static_cast<Window>(std::strtoul(argv[i], nullptr, 0)); };
  // 2 remains when no command matched both its name and its argument count, and then the usage is
  // printed.
  int status = 2;
  if (command == "tree") {
    status = tree();
  } else if (command == "props" && argc == 3) {
    status = props(window_arg(2));
  } else if (command == "close" && argc == 3) {
    // WM_DELETE_WINDOW goes in the first word and the time in the second, as in any WM_PROTOCOLS
    // message.
    client_message(window_arg(2), window_arg(2), atom("WM_PROTOCOLS"),
                   static_cast<long>(atom("WM_DELETE_WINDOW")), CurrentTime, 0, 0, 0);
    status = 0;
  } else if (command == "focus" && argc == 3) {
    XSetInputFocus(display, window_arg(2), RevertToParent, CurrentTime);
    status = 0;
  } else if (command == "resize" && argc == 5) {
    XResizeWindow(display, window_arg(2), static_cast<unsigned>(std::atoi(argv[3])),
                  static_cast<unsigned>(std::atoi(argv[4])));
    status = 0;
  } else if (command == "destroy" && argc == 3) {
    XDestroyWindow(display, window_arg(2));
    status = 0;
  } else if (command == "reparent" && argc == 6) {
    const Window parent = window_arg(3) == 0 ? DefaultRootWindow(display) : window_arg(3);
    XReparentWindow(display, window_arg(2), parent, std::atoi(argv[4]), std::atoi(argv[5]));
    status = 0;
  } else if (command == "maximize" && argc == 3) {
    // As a desktop's maximise button asks a window manager to.
    client_message(DefaultRootWindow(display), window_arg(2), atom("_NET_WM_STATE"), 1,
                   static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                   static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_HORZ")), 1, 0,
                   SubstructureRedirectMask | SubstructureNotifyMask);
    status = 0;
  } else if (command == "wm-running" && argc == 2) {
    // A window manager announces itself on the root (EWMH).
    std::printf("%s\n",
                property(DefaultRootWindow(display), atom("_NET_SUPPORTING_WM_CHECK")).empty()
                    ? "false"
                    : "true");
    status = 0;
  } else if (command == "set-dpi" && argc == 3) {
    // Replaces the whole RESOURCE_MANAGER property with this single line, so any other resources
    // on the root are dropped.
    const std::string resources = std::string("Xft.dpi:\t") + argv[2] + "\n";
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(resources.data()),
                    static_cast<int>(resources.size()));
    status = 0;
  } else if (command == "ping" && argc == 4) {
    const Window window = window_arg(2);
    const long count = std::atol(argv[3]);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(atom("_NET_WM_PING"));
    // The third word names the pinged window, and the serial i in the second word tells the
    // answers apart.
    event.xclient.data.l[2] = static_cast<long>(window);
    // The answers go to the root, as to a window manager.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    for (long i = 0; i < count; ++i) {
      event.xclient.data.l[1] = i;
      XSendEvent(display, window, False, NoEventMask, &event);
    }
    XFlush(display);
    long pongs = 0, last = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(display) > 0) {
        XEvent answer;
        XNextEvent(display, &answer);
        if (answer.type == ClientMessage && answer.xclient.window == DefaultRootWindow(display) &&
            static_cast<Atom>(answer.xclient.data.l[0]) == atom("_NET_WM_PING")) {
          ++pongs;
          last = answer.xclient.data.l[1];
        }
      }
      // Stops early once the newest serial, count-1, has come back; otherwise it waits the full
      // three seconds.
      if (last == count - 1) break;
      pollfd wait{ConnectionNumber(display), POLLIN, 0};
      ::poll(&wait, 1, 50);
    }
    std::printf("{\"pongs\":%ld,\"last\":%ld}\n", pongs, last);
    status = 0;
  } else if (command == "cover" && argc == 4) {
    status = cover(std::atoi(argv[2]), std::atoi(argv[3]));
  } else if (command == "drag" && argc >= 6) {
    // The files start at the sixth argument, so a drag with none offers an empty uri list.
    std::vector<std::string> files(argv + 6, argv + argc);
    status = drag(window_arg(2), std::string(argv[3]) == "drop", std::atoi(argv[4]),
                  std::atoi(argv[5]), files);
  }
  // XSync makes sure every request has reached the server before the connection closes.
  XSync(display, False);
  XCloseDisplay(display);
  if (status == 2) std::fputs("usage: x11-test-client COMMAND ...\n", stderr);
  return status;
}
