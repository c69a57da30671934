/*
 * Sends fake pointer motion and button events through XTest on the X display behind GDK's default
 * display, flushing after each so the server gets it at once.
 */
#include "fake_pointer.hpp"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace tavra::desktop {

namespace {
Display* x_display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }
}  // namespace

void fake_pointer_move(int root_x, int root_y) {
  // A screen number of -1 makes XTest use the current screen.
  XTestFakeMotionEvent(x_display(), -1, root_x, root_y, CurrentTime);
  XFlush(x_display());
}

void fake_pointer_button(bool pressed) {
  XTestFakeButtonEvent(x_display(), 1, pressed ? True : False, CurrentTime);
  XFlush(x_display());
}

}  // namespace tavra::desktop
