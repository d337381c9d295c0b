#include "linux/startup_failure_window.h"

#include <gtk/gtk.h>

#include "base/catalogue.h"
#include "shell/config.h"
#include "shell/startup_failure.h"

namespace tarvel {

namespace {

GtkWidget* wrapped_label(const std::string& text) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 52);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    // Selectable, so the cause can be copied into a message to the administrator; taking no
    // keyboard focus, which would select the whole text and leave the button without it.
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_widget_set_can_focus(label, FALSE);
    return label;
}

}  // namespace

void show_startup_failure(const Error& error) {
    const StartupFailureNotice notice = explain_startup_failure(error);
    const std::string cause = catalogue::text(error);
    // A window of its own rather than a dialog, which wants a parent that is not there.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    const std::string title = catalogue::startup_window_title(config::kProductName);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_icon_name(GTK_WINDOW(window), "dialog-error");
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 18);
    GtkWidget* headline = gtk_label_new(nullptr);
    gchar* markup = g_markup_printf_escaped("<b><big>%s</big></b>", notice.headline.c_str());
    gtk_label_set_markup(GTK_LABEL(headline), markup);
    g_free(markup);
    gtk_label_set_line_wrap(GTK_LABEL(headline), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(headline), 52);
    gtk_label_set_xalign(GTK_LABEL(headline), 0);
    gtk_box_pack_start(GTK_BOX(box), headline, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), wrapped_label(notice.advice), FALSE, FALSE, 0);
    if (notice.headline != cause) {
        GtkWidget* details = wrapped_label(catalogue::startup_cause(cause));
        gtk_style_context_add_class(gtk_widget_get_style_context(details), "dim-label");
        gtk_box_pack_start(GTK_BOX(box), details, FALSE, FALSE, 0);
    }

    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    GtkWidget* close = gtk_button_new_with_label(catalogue::text(catalogue::Message::CloseButton));
    g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_widget_destroy), window);
    gtk_container_add(GTK_CONTAINER(buttons), close);
    gtk_box_pack_end(GTK_BOX(box), buttons, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
    gtk_widget_set_can_default(close, TRUE);
    gtk_window_set_default(GTK_WINDOW(window), close);
    gtk_window_set_focus(GTK_WINDOW(window), close);
    gtk_widget_show_all(window);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

}  // namespace tarvel
