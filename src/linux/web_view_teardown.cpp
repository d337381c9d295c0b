#include "linux/web_view_teardown.h"

#include <vector>

namespace tarvel {

void destroy_web_view(WebKitWebView* view) {
    std::vector<GtkWidget*> orphans;
    gtk_container_forall(
        GTK_CONTAINER(view),
        [](GtkWidget* child, gpointer list) {
            if (GTK_IS_TEXT_VIEW(child)) {
                static_cast<std::vector<GtkWidget*>*>(list)->push_back(child);
            }
        },
        &orphans);
    // Held until the view has gone, for WebKit still drops its own reference as it ends.
    for (GtkWidget* child : orphans) {
        g_object_ref(child);
        gtk_widget_unparent(child);
    }
    gtk_widget_destroy(GTK_WIDGET(view));
    for (GtkWidget* child : orphans) {
        g_object_unref(child);
    }
}

}  // namespace tarvel
