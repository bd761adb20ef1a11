// Xlib for the X11 shell's source files. Xlib defines Status (and other
// short names) as macros; Status would turn the program's base::Status into
// nonsense, so it goes once the headers are in. Include this last.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#undef Status
