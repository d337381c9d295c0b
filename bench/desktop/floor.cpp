// The floor of the desktop benchmark: the least a WebKitGTK program does to show a page. One
// window of the client's size holding a web view with WebKit's default settings, loading a static
// page from a file. Nothing of the client is in it, but for the reopen loop's one call that keeps
// the GL stack out of the process as the client keeps it.
//
//   floor FILE.html [--cpu] [--hidden] [--cycles N [--same-view | --whole-view]]
//         [--reopens [--sandbox]]
//     --cpu: paint on the processor, as the client does; --hidden: never show the window;
//     --cycles N: instead, N times load the page off the screen and release it, as the client
//     does: a new web context and view each time, in one off-screen window kept for the program's
//     life, with the GL stack kept out. With --same-view one context and view serve every
//     cycle, and a release ends only the view's web process. With --whole-view each view is
//     ended as the client ends it, with the key-binding widget WebKit leaves behind.
//     Prints after each cycle the anonymous memory of this process and the private memory of the
//     processes it still has ("cycle N: K kB, helpers: H kB") and exits.
//     --reopens: the floor of the client's reopen, the application ru.tarvel_mirk.bench.floor on
//     the session bus. One window for the program's life, hidden; at each activation of its action
//     "open" a new web context and view, painting on the processor with the GL stack kept out,
//     loads the page and the window is shown; at "close" the window is hidden and the view and its
//     context are dropped, as the client ends them. --sandbox: the web process in WebKit's
//     sandbox, as the client's is.
#include <gtk/gtk.h>
#include <malloc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "linux/gl_free_process.h"
#include "linux/web_view_teardown.h"

namespace {

long rollup_kib(const std::string& process, const char* field) {
    std::ifstream rollup("/proc/" + process + "/smaps_rollup");
    std::string line;
    long sum = 0;
    while (std::getline(rollup, line)) {
        if (line.rfind(field, 0) == 0) {
            sum += std::atol(line.c_str() + std::strlen(field));
        }
    }
    return sum;
}

// What the helper processes still running cost on their own: their private memory.
long helpers_private_kib() {
    std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
    long sum = 0;
    for (std::string child; children >> child;) {
        sum += rollup_kib(child, "Private_Clean:") + rollup_kib(child, "Private_Dirty:");
    }
    return sum;
}

// A view as the client makes its own: painted on the processor, at the page's size.
GtkWidget* new_view(WebKitWebContext* context) {
    GtkWidget* view = webkit_web_view_new_with_context(context);
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_widget_set_size_request(view, 360, 560);
    return view;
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

// The page loaded off the screen and released, as the client does it, with WebKit's own calls
// only (but for --whole-view, which ends each view with the client's own call).
class Cycles {
public:
    enum class Release { new_view, same_view, whole_view };

    Cycles(const char* uri, Release release) : uri_(uri), release_(release) {
        offscreen_ = gtk_offscreen_window_new();
    }

    void run_one() {
        if (view_ == nullptr) {
            context_ = webkit_web_context_new_ephemeral();
            view_ = new_view(context_);
            gtk_container_add(GTK_CONTAINER(offscreen_), view_);
        }
        bool loaded = false;
        const gulong handler =
            g_signal_connect(view_, "load-changed",
                             G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                                 if (event == WEBKIT_LOAD_FINISHED) {
                                     *static_cast<bool*>(flag) = true;
                                 }
                             }),
                             &loaded);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), uri_);
        gtk_widget_show_all(offscreen_);
        while (!loaded) {
            g_main_context_iteration(nullptr, TRUE);
        }
        g_signal_handler_disconnect(view_, handler);
        wait_ms(200);
        gtk_widget_hide(offscreen_);
        gtk_widget_unrealize(offscreen_);
        release();
        wait_ms(300);
        malloc_trim(0);
    }

private:
    void release() {
        switch (release_) {
            case Release::same_view:
                webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(view_));
                return;
            case Release::whole_view:
                tarvel::destroy_web_view(WEBKIT_WEB_VIEW(view_));
                break;
            case Release::new_view:
                gtk_widget_destroy(view_);
                break;
        }
        view_ = nullptr;
        g_object_unref(context_);
        context_ = nullptr;
    }

    const char* uri_;
    const Release release_;
    GtkWidget* offscreen_;
    WebKitWebContext* context_ = nullptr;
    GtkWidget* view_ = nullptr;
};

// The page shown anew from nothing, as the client does it when its window is opened after its page
// was released, but without anything of the client. Asked over the session bus, as the client is
// by its tray's menu: the application's actions "open" and "close".
class Reopens {
public:
    Reopens(GtkApplication* application, const char* uri, bool sandbox)
        : uri_(uri), sandbox_(sandbox) {
        window_ = gtk_application_window_new(application);
        gtk_window_set_title(GTK_WINDOW(window_), "floor");
        gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
        const GActionEntry actions[] = {
            {"open", &Reopens::on_open, nullptr, nullptr, nullptr, {}},
            {"close", &Reopens::on_close, nullptr, nullptr, nullptr, {}},
        };
        g_action_map_add_action_entries(G_ACTION_MAP(application), actions, G_N_ELEMENTS(actions),
                                        this);
    }

private:
    static void on_open(GSimpleAction*, GVariant*, gpointer self) {
        auto* reopens = static_cast<Reopens*>(self);
        if (reopens->view_ == nullptr) {
            reopens->open();
        }
    }
    static void on_close(GSimpleAction*, GVariant*, gpointer self) {
        auto* reopens = static_cast<Reopens*>(self);
        if (reopens->view_ != nullptr) {
            reopens->close();
        }
    }

    void open() {
        context_ = webkit_web_context_new_ephemeral();
        webkit_web_context_set_sandbox_enabled(context_, sandbox_);
        view_ = new_view(context_);
        gtk_container_add(GTK_CONTAINER(window_), view_);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), uri_);
        gtk_widget_show_all(window_);
    }

    void close() {
        gtk_widget_hide(window_);
        tarvel::destroy_web_view(WEBKIT_WEB_VIEW(view_));
        view_ = nullptr;
        g_object_unref(context_);
        context_ = nullptr;
        malloc_trim(0);
    }

    const char* uri_;
    const bool sandbox_;
    GtkWidget* window_;
    WebKitWebContext* context_ = nullptr;
    GtkWidget* view_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        g_printerr(
            "usage: %s FILE.html [--cpu] [--hidden] [--cycles N [--same-view | --whole-view]] "
            "[--reopens [--sandbox]]\n",
            argv[0]);
        return 2;
    }
    bool cpu = false;
    bool hidden = false;
    bool reopens = false;
    bool sandbox = false;
    auto release = Cycles::Release::new_view;
    int cycles = 0;
    for (int i = 2; i < argc; ++i) {
        cpu = cpu || std::strcmp(argv[i], "--cpu") == 0;
        hidden = hidden || std::strcmp(argv[i], "--hidden") == 0;
        reopens = reopens || std::strcmp(argv[i], "--reopens") == 0;
        sandbox = sandbox || std::strcmp(argv[i], "--sandbox") == 0;
        if (std::strcmp(argv[i], "--same-view") == 0) {
            release = Cycles::Release::same_view;
        } else if (std::strcmp(argv[i], "--whole-view") == 0) {
            release = Cycles::Release::whole_view;
        }
        if (std::strcmp(argv[i], "--cycles") == 0 && i + 1 < argc) {
            cycles = std::atoi(argv[++i]);
        }
    }
    if (cycles > 0 || reopens) {
        tarvel::keep_gl_out_of_process();
    }
    gtk_init(nullptr, nullptr);
    GFile* page = g_file_new_for_commandline_arg(argv[1]);
    char* uri = g_file_get_uri(page);
    g_object_unref(page);
    if (cycles > 0) {
        Cycles loop(uri, release);
        for (int i = 1; i <= cycles; ++i) {
            loop.run_one();
            std::printf("cycle %d: %ld kB, helpers: %ld kB\n", i, rollup_kib("self", "Anonymous:"),
                        helpers_private_kib());
            std::fflush(stdout);
        }
        g_free(uri);
        return 0;
    }
    if (reopens) {
        GtkApplication* application =
            gtk_application_new("ru.tarvel_mirk.bench.floor", G_APPLICATION_DEFAULT_FLAGS);
        // It lives until it is ended, whether its window shows or not.
        g_application_hold(G_APPLICATION(application));
        if (!g_application_register(G_APPLICATION(application), nullptr, nullptr)) {
            return 1;
        }
        Reopens floor(application, uri, sandbox);
        const int status = g_application_run(G_APPLICATION(application), 0, nullptr);
        g_object_unref(application);
        g_free(uri);
        return status;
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
