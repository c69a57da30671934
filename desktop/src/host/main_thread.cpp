/*
 * Boxes the job on the heap as one idle source's data; the main loop runs it once, and the destroy
 * callback frees the box.
 */
#include "host/main_thread.hpp"

#include <glib.h>

namespace tavra::desktop {

void post_to_main(std::function<void()> job) {
  auto* heap = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace tavra::desktop
