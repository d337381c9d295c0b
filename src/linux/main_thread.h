// Carries work from any thread to the GTK main thread, where every window and webview call runs.
#pragma once

#include <utility>

#include <glib.h>

namespace tarvel {

// Runs `task` once on the main thread's event loop. Safe to call from any thread.
template <typename F>
void post_to_main(F task) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<F*>(data))();
            return G_SOURCE_REMOVE;
        },
        new F(std::move(task)), [](gpointer data) { delete static_cast<F*>(data); });
}

}  // namespace tarvel
