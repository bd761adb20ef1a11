// Xlib keeps every node of its event queue it ever allocated on a free list
// of the display and never gives one back. A burst of events, such as a
// flood of client messages that any X client may send to our window, would
// hold that much memory for as long as the connection lives: after one,
// the spare nodes go back to the allocator.
//
// Threads: the thread that reads the display's events; Xlib's display lock
// is taken.
#pragma once

struct _XDisplay;

namespace quilmar::shell::x11 {

// Frees the display's spare event-queue nodes; returns how many.
unsigned long release_spare_event_nodes(_XDisplay* display);

}  // namespace quilmar::shell::x11
