// The floor of the desktop benchmark: the least a WebKitGTK program does to show a page. One
// window of the client's size holding a web view with WebKit's default settings, loading a static
// page from a file. Nothing of the client is in it.
//
//   floor FILE.html [--cpu] [--hidden]
//     --cpu: paint on the processor, as the client does; --hidden: never show the window
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) {
        g_printerr("usage: %s FILE.html [--cpu] [--hidden]\n", argv[0]);
        return 2;
    }
    bool cpu = false;
    bool hidden = false;
    for (int i = 2; i < argc; ++i) {
        cpu = cpu || std::strcmp(argv[i], "--cpu") == 0;
        hidden = hidden || std::strcmp(argv[i], "--hidden") == 0;
    }
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkWidget* view = webkit_web_view_new();
    if (cpu) {
        webkit_settings_set_hardware_acceleration_policy(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    gtk_widget_set_size_request(view, 360, 560);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GFile* page = g_file_new_for_commandline_arg(argv[1]);
    char* uri = g_file_get_uri(page);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    g_object_unref(page);
    gtk_widget_show(view);
    if (!hidden) {
        gtk_widget_show(window);
    }
    gtk_main();
    return 0;
}
