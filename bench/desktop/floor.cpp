// The floor of the desktop benchmark: the least a WebKitGTK program does to show a page. One
// window of the client's size holding a web view with WebKit's default settings, loading a static
// page from a file. Nothing of the client is in it.
//
//   floor FILE.html [--cpu] [--hidden] [--cycles N]
//     --cpu: paint on the processor, as the client does; --hidden: never show the window;
//     --cycles N: instead, N times load the page into a new web context and view off the screen,
//     then drop both, as the client releases and reloads its page; prints the anonymous memory
//     of this process after each cycle ("cycle N: K kB") and exits.
#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

long anonymous_kib() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.rfind("Anonymous:", 0) == 0) {
            return std::atol(line.c_str() + std::strlen("Anonymous:"));
        }
    }
    return -1;
}

void wait_ms(guint ms) {
    bool done = false;
    g_timeout_add(
        ms,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &done);
    while (!done) {
        g_main_context_iteration(nullptr, TRUE);
    }
}

// One release-and-reload as the client makes it, with WebKit's own calls only.
void cycle(const char* uri, bool cpu) {
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    GtkWidget* offscreen = gtk_offscreen_window_new();
    GtkWidget* view = webkit_web_view_new_with_context(context);
    if (cpu) {
        webkit_settings_set_hardware_acceleration_policy(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    gtk_widget_set_size_request(view, 360, 560);
    gtk_container_add(GTK_CONTAINER(offscreen), view);
    bool loaded = false;
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                         if (event == WEBKIT_LOAD_FINISHED) {
                             *static_cast<bool*>(flag) = true;
                         }
                     }),
                     &loaded);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    gtk_widget_show_all(offscreen);
    while (!loaded) {
        g_main_context_iteration(nullptr, TRUE);
    }
    wait_ms(200);
    gtk_widget_destroy(offscreen);
    g_object_unref(context);
    wait_ms(300);
    malloc_trim(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        g_printerr("usage: %s FILE.html [--cpu] [--hidden] [--cycles N]\n", argv[0]);
        return 2;
    }
    bool cpu = false;
    bool hidden = false;
    int cycles = 0;
    for (int i = 2; i < argc; ++i) {
        cpu = cpu || std::strcmp(argv[i], "--cpu") == 0;
        hidden = hidden || std::strcmp(argv[i], "--hidden") == 0;
        if (std::strcmp(argv[i], "--cycles") == 0 && i + 1 < argc) {
            cycles = std::atoi(argv[++i]);
        }
    }
    gtk_init(nullptr, nullptr);
    GFile* page = g_file_new_for_commandline_arg(argv[1]);
    char* uri = g_file_get_uri(page);
    g_object_unref(page);
    if (cycles > 0) {
        for (int i = 1; i <= cycles; ++i) {
            cycle(uri, cpu);
            std::printf("cycle %d: %ld kB\n", i, anonymous_kib());
            std::fflush(stdout);
        }
        g_free(uri);
        return 0;
    }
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
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    gtk_widget_show(view);
    if (!hidden) {
        gtk_widget_show(window);
    }
    gtk_main();
    return 0;
}
