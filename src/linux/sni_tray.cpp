#include "linux/sni_tray.h"

#include <unistd.h>

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "base/catalogue.h"
#include "linux/sni_pixmap.h"
#include "shell/config.h"

namespace tarvel {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kHostProperty = "IsStatusNotifierHostRegistered";
constexpr int kHostQuestionTimeoutMs = 2000;

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="ProvideXdgActivationToken">
      <arg name="token" type="s" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

// Parsed once and kept for the life of the process, as GDBus keeps a reference while the object
// is exported.
GDBusInterfaceInfo* item_interface() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return node->interfaces[0];
}

GVariant* no_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// Whether the watcher's answer about IsStatusNotifierHostRegistered says a host is there. Only a
// plain yes counts: taking a silent or odd watcher for a host could leave the window hidden where
// nobody can bring it back, while the other mistake only leaves it minimised.
bool host_in_answer(GVariant* answer) {
    if (answer == nullptr) {
        return false;
    }
    GVariantPtr value;
    g_variant_get(answer, "(v)", value.out());
    return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
           g_variant_get_boolean(value.get());
}

Unexpected<Error> not_created(const GErrorPtr& error) {
    return Unexpected{Error{ErrorKind::TrayNotCreated, error ? error->message : ""}};
}

}  // namespace

SniTray::SniTray(GDBusConnection* bus, std::string icon_name, std::string icon_theme_path,
                 std::vector<Pixmap> pixmaps, TrayHandlers handlers)
    : bus_(retain(bus)),
      icon_name_(std::move(icon_name)),
      icon_theme_path_(std::move(icon_theme_path)),
      pixmaps_(std::move(pixmaps)),
      handlers_(std::move(handlers)),
      bus_name_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1") {}

SniTray::~SniTray() {
    g_cancellable_cancel(cancellable_.get());
    if (host_signals_ != 0) {
        g_dbus_connection_signal_unsubscribe(bus_.get(), host_signals_);
    }
    if (watch_ != 0) {
        g_bus_unwatch_name(watch_);
    }
    if (registration_ != 0) {
        g_dbus_connection_unregister_object(bus_.get(), registration_);
    }
}

Result<std::unique_ptr<SniTray>, Error> SniTray::create(GDBusConnection* bus, const TrayIcon& icon,
                                                        TrayHandlers handlers) {
    if (bus == nullptr) {
        return Unexpected{Error{ErrorKind::NoSessionBus, {}}};
    }
    std::vector<Pixmap> pixmaps;
    for (GdkPixbuf* pixbuf : icon.images) {
        const int width = gdk_pixbuf_get_width(pixbuf);
        const int height = gdk_pixbuf_get_height(pixbuf);
        const RgbaImage image{width,
                              height,
                              gdk_pixbuf_get_rowstride(pixbuf),
                              gdk_pixbuf_get_n_channels(pixbuf),
                              {gdk_pixbuf_read_pixels(pixbuf),
                               static_cast<std::size_t>(gdk_pixbuf_get_byte_length(pixbuf))}};
        std::vector<std::uint8_t> pixels = sni_argb32(image);
        if (pixels.empty()) {
            return Unexpected{Error{ErrorKind::NoIcon, {}}};
        }
        pixmaps.push_back({width, height, std::move(pixels)});
    }
    if (pixmaps.empty()) {
        return Unexpected{Error{ErrorKind::NoIcon, {}}};
    }
    std::unique_ptr<SniTray> tray(
        new SniTray(bus, icon.name, icon.theme_path, std::move(pixmaps), std::move(handlers)));

    static const GDBusInterfaceVTable vtable = {
        &SniTray::on_method, &SniTray::on_property, nullptr, {}};
    GErrorPtr error;
    tray->registration_ = g_dbus_connection_register_object(
        bus, kItemPath, item_interface(), &vtable, tray.get(), nullptr, error.out());
    if (tray->registration_ == 0) {
        return not_created(error);
    }
    TARVEL_TRY(tray->build_menu());

    // Synchronous on purpose: set-up must know whether the icon exists before it goes on.
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", tray->bus_name_.c_str(), 4u /* DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
    if (!reply) {
        return not_created(error);
    }
    guint32 answer = 0;
    g_variant_get(reply.get(), "(u)", &answer);
    if (answer != 1 /* PRIMARY_OWNER */ && answer != 4 /* ALREADY_OWNER */) {
        return Unexpected{Error{ErrorKind::TrayNameTaken, tray->bus_name_}};
    }

    // Asked once here and waited for, since set-up decides by it whether a hidden start hides the
    // window or minimises it. A watcher that does not answer in time counts as no host.
    GVariantPtr owned(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    gboolean has_owner = FALSE;
    if (owned) {
        g_variant_get(owned.get(), "(b)", &has_owner);
    }
    if (has_owner) {
        tray->watcher_present_ = true;
        GVariantPtr answer(g_dbus_connection_call_sync(
            bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", kWatcherName, kHostProperty), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, kHostQuestionTimeoutMs, nullptr, nullptr));
        tray->host_present_ = host_in_answer(answer.get());
    }

    // A host registers with the watcher after it, or goes while the watcher stays.
    tray->host_signals_ = g_dbus_connection_signal_subscribe(
        bus, kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &SniTray::on_watcher_signal, tray.get(), nullptr);
    // The watcher is the tray host's registry. It may come later or restart with the desktop
    // shell; each time it appears the item registers again.
    tray->watch_ = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  &SniTray::on_watcher, &SniTray::on_watcher_gone,
                                                  tray.get(), nullptr);
    return tray;
}

Result<void, Error> SniTray::build_menu() {
    DbusmenuServer* server = dbusmenu_server_new(kMenuPath);
    if (server == nullptr) {
        return Unexpected{Error{ErrorKind::TrayMenuNotCreated, {}}};
    }
    menu_server_.reset(G_OBJECT(server));
    GObjectPtr<DbusmenuMenuitem> root(dbusmenu_menuitem_new());
    for (MenuEntry& entry : entries_) {
        GObjectPtr<DbusmenuMenuitem> item(dbusmenu_menuitem_new());
        if (!item ||
            !dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                            entry.label) ||
            !dbusmenu_menuitem_child_append(root.get(), item.get())) {
            return Unexpected{Error{ErrorKind::TrayMenuItemNotCreated, entry.label}};
        }
        g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer data) {
                             const auto* clicked = static_cast<const MenuEntry*>(data);
                             clicked->tray->handlers_.menu_item(clicked->id);
                         }),
                         &entry);
    }
    dbusmenu_server_set_root(server, root.get());
    return {};
}

void SniTray::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    // Activate is the primary click. A host that opens the menu on the primary click (GNOME's
    // AppIndicator extension) sends SecondaryActivate for the middle click, which is then the only
    // single click that can show the window, so it toggles the window as Activate does. The menu
    // opens from the Menu property, so ContextMenu and Scroll have nothing to do. A host on
    // Wayland hands over its activation token just before the click it belongs to.
    if (g_strcmp0(method, "Activate") == 0 || g_strcmp0(method, "SecondaryActivate") == 0) {
        tray->handlers_.activate();
    } else if (g_strcmp0(method, "ProvideXdgActivationToken") == 0 &&
               tray->handlers_.activation_token) {
        const char* token = nullptr;
        g_variant_get(parameters, "(&s)", &token);
        tray->handlers_.activation_token(token);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* SniTray::icon_pixmap() const {
    std::vector<GVariant*> entries;
    for (const Pixmap& pixmap : pixmaps_) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.pixels.data(),
                                                    pixmap.pixels.size(), sizeof(std::uint8_t));
        entries.push_back(g_variant_new("(ii@ay)", pixmap.width, pixmap.height, bytes));
    }
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), entries.data(), entries.size());
}

GVariant* SniTray::on_property(GDBusConnection*, const char*, const char*, const char*,
                               const char* property, GError** error, gpointer self) {
    const auto* tray = static_cast<const SniTray*>(self);
    const std::string_view name(property);
    const std::string product(config::kProductName);
    if (name == "Category") {
        return g_variant_new_string("ApplicationStatus");
    }
    if (name == "Id") {
        return g_variant_new_string(std::string(config::kApplicationId).c_str());
    }
    if (name == "Title") {
        return g_variant_new_string(product.c_str());
    }
    if (name == "Status") {
        return g_variant_new_string("Active");
    }
    if (name == "WindowId") {
        return g_variant_new_int32(0);
    }
    if (name == "IconName") {
        return g_variant_new_string(tray->icon_name_.c_str());
    }
    if (name == "IconThemePath") {
        return g_variant_new_string(tray->icon_theme_path_.c_str());
    }
    if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName") {
        return g_variant_new_string("");
    }
    if (name == "IconPixmap") {
        return tray->icon_pixmap();
    }
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
        return no_pixmaps();
    }
    if (name == "ToolTip") {
        // The product's name is the whole tip; the icon beside it is the item's own.
        return g_variant_new("(s@a(iiay)ss)", tray->icon_name_.c_str(), no_pixmaps(),
                             product.c_str(), "");
    }
    if (name == "ItemIsMenu") {
        return g_variant_new_boolean(FALSE);
    }
    if (name == "Menu") {
        return g_variant_new_object_path(kMenuPath);
    }
    g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY,
                        catalogue::no_such_property(property).c_str());
    return nullptr;
}

void SniTray::on_watcher(GDBusConnection* bus, const char*, const char*, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    // Best effort: without a host nobody sees the icon, but the program works on.
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem",
                           g_variant_new("(s)", tray->bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    tray->watcher_present_ = true;
    tray->ask_for_host();
}

void SniTray::on_watcher_gone(GDBusConnection*, const char*, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    tray->watcher_present_ = false;
    tray->set_host_present(false);
}

void SniTray::on_watcher_signal(GDBusConnection*, const char*, const char*, const char*,
                                const char* signal, GVariant*, gpointer self) {
    if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0 ||
        g_strcmp0(signal, "StatusNotifierHostUnregistered") == 0) {
        static_cast<SniTray*>(self)->ask_for_host();
    }
}

void SniTray::ask_for_host() {
    g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath,
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherName, kHostProperty),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kHostQuestionTimeoutMs,
                           cancellable_.get(), &SniTray::on_host_answer, this);
}

void SniTray::on_host_answer(GObject* bus, GAsyncResult* result, gpointer self) {
    GErrorPtr error;
    GVariantPtr answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return;  // the tray is gone
    }
    auto* tray = static_cast<SniTray*>(self);
    // The answer of a watcher that has left since is no news: its leaving was.
    tray->set_host_present(tray->watcher_present_ && host_in_answer(answer.get()));
}

void SniTray::set_host_present(bool present) {
    if (present == host_present_) {
        return;
    }
    host_present_ = present;
    if (handlers_.host_changed) {
        handlers_.host_changed(present);
    }
}

}  // namespace tarvel
