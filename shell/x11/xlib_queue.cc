#include "shell/x11/xlib_queue.h"

// The display's queue is Xlib's own; its extension header describes it.
#include <X11/Xlibint.h>

namespace quilmar::shell::x11 {

unsigned long release_spare_event_nodes(_XDisplay* display) {
  LockDisplay(display);
  _XQEvent* node = display->qfree;
  display->qfree = nullptr;
  UnlockDisplay(display);
  unsigned long count = 0;
  while (node) {
    _XQEvent* next = node->next;
    Xfree(node);
    node = next;
    ++count;
  }
  return count;
}

}  // namespace quilmar::shell::x11
