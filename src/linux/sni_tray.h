// The tray icon on freedesktop desktops: a StatusNotifierItem on the session bus, its menu
// (Open, Quit) exported with libdbusmenu, registered with the StatusNotifierWatcher
// whenever one is there.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include "base/catalogue.h"
#include "base/error.h"
#include "base/glib_ptr.h"
#include "base/result.h"

namespace tarvel {

// The icon as hosts look for it: by name in the icon theme first (IconThemePath adds the
// installation's own icon folder to the search), else from the pixmaps.
struct TrayIcon {
    std::string name;                // "" when no icon theme holds it
    std::string theme_path;          // "" for the desktop's own icon folders
    std::vector<GdkPixbuf*> images;  // the sizes a tray draws, each RGBA; borrowed for create()
};

struct TrayHandlers {
    std::function<void()> activate;  // the primary click on the icon, or the middle one
                                     // where the host keeps the primary click for the menu
    // The host's token for the next activation (ProvideXdgActivationToken): with it a Wayland
    // compositor lets the window take the focus.
    std::function<void(std::string token)> activation_token;
    std::function<void(std::string_view id)> menu_item;  // "open" or "quit"
    // A tray host came or went; not called for the state create() found.
    std::function<void(bool present)> host_changed;
};

class SniTray {
public:
    // Exports the item and its menu and takes its bus name. Fails when the object cannot be
    // exported or the name cannot be had; a missing watcher is no failure.
    static Result<std::unique_ptr<SniTray>, Error> create(GDBusConnection* bus,
                                                          const TrayIcon& icon,
                                                          TrayHandlers handlers);
    ~SniTray();
    SniTray(const SniTray&) = delete;
    SniTray& operator=(const SniTray&) = delete;

    // Whether a tray host shows the icon: a watcher is on the bus and says a host registered
    // with it. Without one (stock GNOME) nobody can click the icon, so the window must stay
    // reachable some other way.
    bool host_present() const { return host_present_; }

    // The item's name on the bus, org.kde.StatusNotifierItem-<pid>-1.
    const std::string& bus_name() const { return bus_name_; }

private:
    struct Pixmap {
        int width;
        int height;
        std::vector<std::uint8_t> pixels;  // ARGB32, network byte order
    };

    SniTray(GDBusConnection* bus, std::string icon_name, std::string icon_theme_path,
            std::vector<Pixmap> pixmaps, TrayHandlers handlers);

    static void on_method(GDBusConnection*, const char* sender, const char* path,
                          const char* interface, const char* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_property(GDBusConnection*, const char* sender, const char* path,
                                 const char* interface, const char* property, GError** error,
                                 gpointer self);
    static void on_watcher(GDBusConnection*, const char* name, const char* owner, gpointer self);
    static void on_watcher_gone(GDBusConnection*, const char* name, gpointer self);
    static void on_watcher_signal(GDBusConnection*, const char* sender, const char* path,
                                  const char* interface, const char* signal, GVariant* parameters,
                                  gpointer self);
    static void on_host_answer(GObject* bus, GAsyncResult* result, gpointer self);
    void ask_for_host();
    void set_host_present(bool present);
    Result<void, Error> build_menu();

    GVariant* icon_pixmap() const;

    GObjectPtr<GDBusConnection> bus_;
    std::string icon_name_;
    std::string icon_theme_path_;
    std::vector<Pixmap> pixmaps_;
    TrayHandlers handlers_;
    std::string bus_name_;
    unsigned registration_ = 0;
    unsigned watch_ = 0;
    unsigned host_signals_ = 0;
    bool watcher_present_ = false;
    bool host_present_ = false;
    // Cancels the questions to the watcher still on their way when the tray goes.
    GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
    struct MenuEntry {
        SniTray* tray;
        const char* id;
        const char* label;
    };
    MenuEntry entries_[2] = {{this, "open", catalogue::text(catalogue::Message::TrayOpen)},
                             {this, "quit", catalogue::text(catalogue::Message::TrayQuit)}};
    GObjectPtr<GObject> menu_server_;  // DbusmenuServer
};

}  // namespace tarvel
