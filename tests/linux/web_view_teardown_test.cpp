// A web view in a real WebKitGTK, under a display of its own: ended through destroy_web_view,
// nothing of it stays alive.
#include "linux/web_view_teardown.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvel {
namespace {

void note_finalized(gpointer count, GObject*) {
    ++*static_cast<int*>(count);
}

// Whether the view's page finished loading within 30 s.
bool load_finished(WebKitWebView* view) {
    struct Wait {
        bool finished = false;
        bool late = false;
    } wait;
    const gulong handler = g_signal_connect(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
            if (event == WEBKIT_LOAD_FINISHED) {
                static_cast<Wait*>(data)->finished = true;
            }
        }),
        &wait);
    const guint timer = g_timeout_add_seconds(
        30,
        [](gpointer data) -> gboolean {
            static_cast<Wait*>(data)->late = true;
            return G_SOURCE_REMOVE;
        },
        &wait);
    while (!wait.finished && !wait.late) {
        g_main_context_iteration(nullptr, TRUE);
    }
    if (!wait.late) {
        g_source_remove(timer);
    }
    g_signal_handler_disconnect(view, handler);
    return wait.finished;
}

TEST(WebViewTeardown, LeavesNoWidgetOfTheViewAlive) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    GtkWidget* window = gtk_offscreen_window_new();
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_html(view, "<p>Начать рабочий день</p><textarea></textarea>", nullptr);
    ASSERT_TRUE(load_finished(view)) << "the page did not load within 30 s";

    // The view and every widget it holds, internal ones included, are watched.
    std::vector<GtkWidget*> parts{GTK_WIDGET(view)};
    gtk_container_forall(
        GTK_CONTAINER(view),
        [](GtkWidget* child, gpointer list) {
            static_cast<std::vector<GtkWidget*>*>(list)->push_back(child);
        },
        &parts);
    int finalized = 0;
    for (GtkWidget* part : parts) {
        g_object_weak_ref(G_OBJECT(part), note_finalized, &finalized);
    }

    destroy_web_view(view);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }

    EXPECT_EQ(finalized, static_cast<int>(parts.size()))
        << parts.size() - 1 << " widgets inside the view, and the view itself";
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window)), nullptr);
    gtk_widget_destroy(window);
    g_object_unref(context);
}

}  // namespace
}  // namespace tarvel
