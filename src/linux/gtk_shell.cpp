#include "linux/gtk_shell.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "base/catalogue.h"
#include "base/glib_ptr.h"
#include "linux/accessibility_switch.h"
#include "linux/desktop_style.h"
#include "linux/gl_free_process.h"
#include "linux/gtk_main_window.h"
#include "linux/icon_theme.h"
#include "linux/main_thread.h"
#include "linux/sni_tray.h"
#include "linux/startup_failure_window.h"
#include "linux/webkit_bridge.h"
#include "linux/xdg_autostart.h"
#include "net/diagnostics.h"
#include "shell/config.h"
#include "shell/desktop.h"
#include "shell/launch.h"
#include "shell/setup.h"
#include "updater/update_task.h"

namespace tarvel {
namespace fs = std::filesystem;

namespace {

constexpr const char* kIconResource = "/ru/tarvel-mirk/office/icons/32.png";
// The sizes a tray draws, each drawn for its size rather than scaled by the host.
constexpr const char* kTrayIconResources[] = {
    "/ru/tarvel-mirk/office/icons/16.png", "/ru/tarvel-mirk/office/icons/22.png",
    "/ru/tarvel-mirk/office/icons/24.png", kIconResource, "/ru/tarvel-mirk/office/icons/48.png"};

// The icon's name where a theme holds it: the installation's own icon folder (given to the host
// as IconThemePath), or the desktop's. Not otherwise: a host that cannot find a name it was given
// may draw nothing rather than fall back to the pixmaps.
std::pair<std::string, std::string> tray_icon_name() {
    const std::string name(config::kIdentifier);
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        if (auto folder = installed_icon_folder(executable, name)) {
            return {name, folder->string()};
        }
    }
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), name.c_str())) {
        return {name, ""};
    }
    return {"", ""};
}

// The program's one way out, exec aside: no destructor runs, since a runner task past its stop
// deadline still uses set-up's objects and the shell itself. What must outlive the process is on
// disk by then: every queued event was written when it was queued, and shut_down() has stopped
// the runner and written the queue files that still list delivered events.
[[noreturn]] void leave(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

void say_startup_failure(const Error& cause) {
    std::fputs(catalogue::startup_failure_line(catalogue::text(cause)).c_str(), stderr);
    std::fflush(stderr);
}

// Said on the standard error stream and in a window, since a program started from the menu or at
// login has nobody reading the stream; ends when the window is closed.
[[noreturn]] void fail_start(const Error& cause) {
    say_startup_failure(cause);
    show_startup_failure(cause);
    leave(1);
}

// The processes this one started, over all its threads; zombies not yet reaped among them.
std::vector<pid_t> child_processes() {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
        std::ifstream list(task.path() / "children");
        for (pid_t pid = 0; list >> pid;) {
            children.push_back(pid);
        }
    }
    return children;
}

// Lets WebKit end the processes it let go of, reaped by GLib's child watches as the event loop
// runs; what is left after a while is killed. Either way none is left for the next program.
void end_child_processes() {
    constexpr auto kGrace = std::chrono::seconds(10);
    const auto deadline = std::chrono::steady_clock::now() + kGrace;
    while (!child_processes().empty() && std::chrono::steady_clock::now() < deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(10'000);
    }
    for (const pid_t pid : child_processes()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// Synchronous, so that the bus has let the name go before the next program asks for it.
void release_bus_name(GDBusConnection* bus, const std::string& name) {
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr));
}

class GtkShell final : public Desktop, public DesktopEvents {
public:
    explicit GtkShell(std::vector<std::string> args)
        : args_(std::move(args)),
          automation_(config::kWebDriver && has_flag(args_, kAutomationArgument)),
          application_(gtk_application_new(std::string(config::kApplicationId).c_str(),
                                           G_APPLICATION_DEFAULT_FLAGS)) {
        // A desktop session manager that ends the session then asks the program to quit, which
        // takes the same way out as the tray menu's Quit.
        g_object_set(application_.get(), "register-session", TRUE, nullptr);
        g_signal_connect(application_.get(), "startup", G_CALLBACK(&GtkShell::on_startup), this);
        g_signal_connect(application_.get(), "activate", G_CALLBACK(&GtkShell::on_activate), this);
    }

    [[noreturn]] void run(char* program_name) {
        // Registering on the session bus decides which copy this is. The first copy runs its
        // set-up right here (the startup signal); a later copy does nothing of its own.
        GErrorPtr error;
        if (!g_application_register(G_APPLICATION(application_.get()), nullptr, error.out())) {
            fail_start(Error{ErrorKind::NotRegistered, error ? error->message : ""});
        }
        if (startup_error_) {
            fail_start(*startup_error_);
        }
        // The arguments were read already. In a later copy this activates the first one, which
        // shows its window, and returns at once.
        GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_.get()));
        char* argv[] = {program_name, nullptr};
        const int status = g_application_run(G_APPLICATION(application_.get()), 1, argv);
        if (program_) {
            // The runner's tasks end first; otherwise events already delivered would be sent
            // again at the next start.
            shut_down(*program_);
        }
        if (bus != nullptr) {
            // So that the answer to the menu's last call still reaches the tray host.
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        leave(status);
    }

    Result<fs::path, Error> data_dir() override {
        assert_main_thread();
        const char* base = g_get_user_data_dir();
        if (base == nullptr || *base == '\0') {
            return Unexpected{Error{ErrorKind::NoDataFolder, {}}};
        }
        return fs::path(base) / config::kApplicationId;
    }

    Result<void, Error> enable_launch_at_login() override {
        assert_main_thread();
        std::vector<fs::path> system_dirs;
        for (const char* const* dir = g_get_system_config_dirs(); *dir != nullptr; ++dir) {
            system_dirs.emplace_back(*dir);
        }
        return enable_autostart(g_get_user_config_dir(), system_dirs);
    }

    Result<void, Error> create_tray() override {
        assert_main_thread();
        GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_resource(kIconResource, nullptr));
        if (!icon) {
            return Unexpected{Error{ErrorKind::NoIcon, {}}};
        }
        gtk_window_set_default_icon(icon.get());
        std::vector<GObjectPtr<GdkPixbuf>> images;
        TrayIcon tray_icon;
        std::tie(tray_icon.name, tray_icon.theme_path) = tray_icon_name();
        for (const char* resource : kTrayIconResources) {
            images.emplace_back(gdk_pixbuf_new_from_resource(resource, nullptr));
            if (!images.back()) {
                return Unexpected{Error{ErrorKind::NoIcon, {}}};
            }
            tray_icon.images.push_back(images.back().get());
        }
        auto tray = SniTray::create(
            g_application_get_dbus_connection(G_APPLICATION(application_.get())), tray_icon,
            {.activate = [this] { window_->toggle(); },
             .activation_token =
                 [this](std::string token) { window_->set_activation_token(std::move(token)); },
             .menu_item =
                 [this](std::string_view id) {
                     if (id == "open") {
                         show_main_window();
                     } else if (id == "quit") {
                         quit();
                     }
                 },
             .host_changed = [this](bool present) { window_->tray_host_changed(present); }});
        if (!tray) {
            return Unexpected{std::move(tray.error())};
        }
        tray_ = std::move(*tray);
        window_->set_tray_host(tray_->host_present());
        return {};
    }

    void attach_close_handler() override {
        assert_main_thread();
        window_->attach_close_handler();
    }

    void show_main_window() override {
        assert_main_thread();
        window_->show();
    }

    void put_main_window_away() override {
        assert_main_thread();
        window_->put_away();
    }

    void push_event(std::string name, std::string payload_json) override {
        post_to_main([this, name = std::move(name), payload = std::move(payload_json)] {
            window_->push_event(name, payload);
        });
    }

    void request_show_main_window() override {
        post_to_main([this] { show_main_window(); });
    }

    void request_restart(fs::path executable, std::vector<std::string> argv) override {
        post_to_main([this, executable = std::move(executable), argv = std::move(argv)] {
            restart(executable, argv);
        });
    }

private:
    static void on_startup(GApplication* application, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        // The program lives on in the tray with its window hidden.
        g_application_hold(application);
        // Before the window, so that its first frame is already in the desktop's style.
        self->style_ =
            std::make_unique<DesktopStyle>(g_application_get_dbus_connection(application));
        self->window_ =
            std::make_unique<MainWindow>(self->application_.get(), self->automation_,
                                         self->release_after(), [self] { self->quit(); });
        auto program = set_up(*self, *self, self->args_, program_services());
        if (!program) {
            self->startup_error_ = std::move(program.error());
            return;
        }
        self->program_ = std::move(*program);
        // A request to end from outside (the session ending, a service manager, a terminal) takes
        // the same way out as the tray menu's Quit. Until now it ends the process at once, as the
        // signal does by default: set-up has written nothing that is still behind, and a start that
        // waits for the credential store, or shows why it failed, must not outlive a logout.
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
            g_unix_signal_add(signal, &GtkShell::on_end_signal, self);
        }
        self->window_->set_core(*self->program_->app, *self->program_->runner);
        self->add_shortcuts();
        // A screen reader started after the page hears it only from a page loaded anew; the
        // page gives one more time for its timed steps while it runs.
        self->accessibility_ = std::make_unique<AccessibilitySwitch>(
            g_application_get_dbus_connection(application),
            [self] { self->window_->reload_page_when_free(); },
            [self](bool on) { self->window_->set_screen_reader(on); });
    }

    // A desktop window's usual keys: Ctrl+W closes the window, which here puts it away as the
    // close button does, and Ctrl+Q quits as the tray menu's Quit does. As application accelerators
    // they act before the page sees the key, wherever the focus is in the window.
    void add_shortcuts() {
        struct Shortcut {
            const char* action;
            const char* keys[2];
            void (*run)(GSimpleAction*, GVariant*, gpointer);
        };
        static const Shortcut shortcuts[] = {
            {"close-window",
             {"<Control>w", nullptr},
             [](GSimpleAction*, GVariant*, gpointer self) {
                 static_cast<GtkShell*>(self)->window_->put_away();
             }},
            {"quit",
             {"<Control>q", nullptr},
             [](GSimpleAction*, GVariant*, gpointer self) {
                 static_cast<GtkShell*>(self)->quit();
             }},
        };
        for (const Shortcut& shortcut : shortcuts) {
            GObjectPtr<GSimpleAction> action(g_simple_action_new(shortcut.action, nullptr));
            g_signal_connect(action.get(), "activate", G_CALLBACK(shortcut.run), this);
            g_action_map_add_action(G_ACTION_MAP(application_.get()), G_ACTION(action.get()));
            const std::string name = std::string("app.") + shortcut.action;
            gtk_application_set_accels_for_action(application_.get(), name.c_str(), shortcut.keys);
        }
    }

    // The first activation is this copy's own launch, where set-up already decided about the
    // window; every later one is another copy handing over.
    static void on_activate(GApplication*, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        if (!self->launched_) {
            self->launched_ = true;
            return;
        }
        // A copy whose start failed shows only the window that says so.
        if (!self->program_) {
            return;
        }
        self->show_main_window();
    }

    static gboolean on_end_signal(gpointer data) {
        static_cast<GtkShell*>(data)->quit();
        return G_SOURCE_CONTINUE;
    }

    void quit() { g_application_quit(G_APPLICATION(application_.get())); }

    // Main thread, from the event loop. The new program starts in this very process: whatever
    // this one leaves running goes over to it. WebKit's processes would end there as zombies
    // that nobody reaps, a bus name still held would make it a second copy, and an exec in the
    // middle of a queue write would lose the write.
    [[noreturn]] void restart(const fs::path& executable, const std::vector<std::string>& argv) {
        assert_main_thread();
        window_->shut_down();
        end_child_processes();
        GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_.get()));
        if (bus != nullptr) {
            if (tray_) {
                release_bus_name(bus, tray_->bus_name());
            }
            release_bus_name(bus, std::string(config::kApplicationId));
        }
        std::fflush(stdout);
        std::fflush(stderr);
        // The runner's tasks end first. Then held until the exec: a cycle that outlived the
        // deadline finishes its writes first, and none starts another.
        shut_down(*program_);
        const MutexLock sync(program_->app->sync_lock);
        // Otherwise events already delivered would be sent again by the new program.
        program_->app->write_pending_files();
        const MutexLock engine(program_->app->engine_lock);
        const auto failed = updater::exec_program(executable, argv);
        std::fputs(
            catalogue::update_failure_line(Error{ErrorKind::NotRestarted, failed.error().detail})
                .c_str(),
            stderr);
        leave(1);
    }

    unsigned release_after() const {
        if constexpr (config::kWebDriver) {
            if (auto seconds = seconds_argument(args_, kReleaseAfterArgument)) {
                return *seconds;
            }
        }
        return config::kPageReleaseSeconds;
    }

    std::vector<std::string> args_;
    bool automation_;
    GObjectPtr<GtkApplication> application_;
    std::unique_ptr<DesktopStyle> style_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<AccessibilitySwitch> accessibility_;
    std::unique_ptr<SniTray> tray_;
    std::unique_ptr<Program> program_;
    std::optional<Error> startup_error_;
    bool launched_ = false;
};

}  // namespace

void run(int argc, char** argv) {
    diagnostics::start();
    std::vector<std::string> args(argv, argv + argc);
    // Answered before anything starts: no window, no tray icon, no autostart entry, and no
    // running copy is asked to show its window.
    if (auto unknown = unknown_argument(args)) {
        std::fputs(unknown_argument_text(*unknown).c_str(), stderr);
        leave(2);
    }
    if (auto answer = answer_to_question(args)) {
        std::fputs(answer->c_str(), stdout);
        leave(0);
    }
    keep_gl_out_of_process();
    g_set_prgname(std::string(config::kExecutableName).c_str());
    g_set_application_name(std::string(config::kProductName).c_str());
    // GTK would only warn and end; without a display no window can say it either.
    if (!gtk_init_check(nullptr, nullptr)) {
        say_startup_failure(Error{ErrorKind::NoDisplay, {}});
        leave(1);
    }
    // Lives until the process ends, which never returns here.
    auto* shell = new GtkShell(std::move(args));
    shell->run(argv[0]);
}

}  // namespace tarvel
