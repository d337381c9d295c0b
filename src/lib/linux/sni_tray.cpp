/*
 * Shows the program's icon and menu in a Linux desktop tray by exporting a StatusNotifierItem
 * object on the session D-Bus. SniTray::create converts the icon, exports the object, builds the
 * menu, takes a bus name and last of all watches for the tray's registry, so a host that learns of
 * the item finds it complete. From then on everything runs from callbacks: property reads are
 * answered from the stored pixels and constants, clicks go to the handlers, and each appearance of
 * the registry registers the item. The callbacks hold a plain pointer to the SniTray, which must
 * therefore stay alive and at one address while they are connected.
 */
#include "lib/linux/sni_tray.h"

#include <unistd.h>

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "lib/config.h"
#include "lib/linux/sni_pixmap.h"

namespace tarvel {

namespace {

// Registration passes only a bus name, so hosts look for the item at this conventional path.
constexpr const char* kItemPath = "/StatusNotifierItem";
// Given both to the menu server and to the Menu property; the two must agree or the host finds no
// menu.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Each property declared here needs a branch in on_property that returns the same type, for
// example (sa(iiay)ss) for ToolTip. None of the methods has an out argument, which is why
// on_method replies with no value.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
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
    // The XML declares a single interface; another one placed before it would change what create()
    // exports.
    return node->interfaces[0];
}

// The element type is spelled out because an empty array has no child to take it from. The result
// is a floating reference that its consumer takes over.
GVariant* no_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

std::string error_text(const char* what, const GErrorPtr& error) {
    return std::string(what) + ": " + (error ? error->message : "неизвестная ошибка");
}

}  // namespace

// Only stores its arguments; the steps that can fail are in create(). Process 4321 gets the name
// org.kde.StatusNotifierItem-4321-1, so the name tells processes apart, not several items within
// one.
SniTray::SniTray(GDBusConnection* bus, std::vector<std::uint8_t> pixels, int width, int height,
                 TrayHandlers handlers)
    : bus_(retain(bus)),
      pixels_(std::move(pixels)),
      width_(width),
      height_(height),
      handlers_(std::move(handlers)),
      bus_name_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1") {}

// An id of 0 stands for a step that did not succeed, so a tray dropped halfway through create()
// undoes only what was done. Both registrations carry a pointer to this object and must end before
// its members go.
SniTray::~SniTray() {
    if (watch_ != 0) {
        g_bus_unwatch_name(watch_);
    }
    if (registration_ != 0) {
        g_dbus_connection_unregister_object(bus_.get(), registration_);
    }
}

Result<std::unique_ptr<SniTray>, std::string> SniTray::create(GDBusConnection* bus, GdkPixbuf* icon,
                                                              TrayHandlers handlers) {
    if (bus == nullptr) {
        return Unexpected{std::string("нет соединения с шиной сеанса D-Bus")};
    }
    const int width = gdk_pixbuf_get_width(icon);
    const int height = gdk_pixbuf_get_height(icon);
    // Rows of a pixbuf can be padded, so the row stride travels with the width: a 22-pixel RGB row
    // has 66 bytes of pixels but may take 68. The last row need not be padded, hence the byte
    // length is asked for rather than computed as height × stride.
    const RgbaImage image{
        width,
        height,
        gdk_pixbuf_get_rowstride(icon),
        gdk_pixbuf_get_n_channels(icon),
        {gdk_pixbuf_read_pixels(icon), static_cast<std::size_t>(gdk_pixbuf_get_byte_length(icon))}};
    std::vector<std::uint8_t> pixels = sni_argb32(image);
    // Checked before anything is put on the bus, so this failure leaves nothing to undo.
    if (pixels.empty()) {
        return Unexpected{std::string("нет иконки приложения")};
    }
    // On the heap before any callback gets its address: moving the unique_ptr out to the caller
    // leaves the object where it is.
    std::unique_ptr<SniTray> tray(
        new SniTray(bus, std::move(pixels), width, height, std::move(handlers)));

    // There is no setter because every property in the XML is read-only.
    static const GDBusInterfaceVTable vtable = {
        &SniTray::on_method, &SniTray::on_property, nullptr, {}};
    GErrorPtr error;
    tray->registration_ = g_dbus_connection_register_object(
        bus, kItemPath, item_interface(), &vtable, tray.get(), nullptr, error.out());
    // An early return from here on destroys the tray, and its destructor withdraws what was
    // already exported.
    if (tray->registration_ == 0) {
        return Unexpected{error_text("не удалось создать значок в трее", error)};
    }
    if (auto menu = tray->build_menu(); !menu) {
        return Unexpected{std::move(menu.error())};
    }

    // Synchronous on purpose: set-up must know whether the icon exists before it goes on.
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", tray->bus_name_.c_str(), 4u /* DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
    // No reply means the call itself failed; a name that is taken still arrives as a reply and is
    // handled below.
    if (!reply) {
        return Unexpected{error_text("не удалось создать значок в трее", error)};
    }
    guint32 answer = 0;
    g_variant_get(reply.get(), "(u)", &answer);
    // With DO_NOT_QUEUE, a name owned by another connection gives 3 instead of a place in the
    // queue (2). An answer of 4 is fine: this connection already holds the name.
    if (answer != 1 /* PRIMARY_OWNER */ && answer != 4 /* ALREADY_OWNER */) {
        return Unexpected{"не удалось создать значок в трее: имя " + tray->bus_name_ + " занято"};
    }

    // The watcher is the tray host's registry. It may come later or restart with the desktop
    // shell; each time it appears the item registers again.
    tray->watch_ =
        g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       &SniTray::on_watcher, nullptr, tray.get(), nullptr);
    // The watch reports through the main loop even when the watcher is already running, so
    // on_watcher does not run before this return.
    return tray;
}

// Each menu item's signal carries the address of its element in entries_, so that container must
// not be resized or reallocated while the menu exists.
Result<void, std::string> SniTray::build_menu() {
    DbusmenuServer* server = dbusmenu_server_new(kMenuPath);
    if (server == nullptr) {
        return Unexpected{std::string("не удалось создать меню трея")};
    }
    // Takes over the reference from dbusmenu_server_new; the plain pointer stays usable below
    // because the member keeps the server alive.
    menu_server_.reset(G_OBJECT(server));
    GObjectPtr<DbusmenuMenuitem> root(dbusmenu_menuitem_new());
    for (MenuEntry& entry : entries_) {
        GObjectPtr<DbusmenuMenuitem> item(dbusmenu_menuitem_new());
        // The root takes its own reference when the child is appended, so the one held by item can
        // end with each pass of the loop.
        if (!item ||
            !dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                            entry.label) ||
            !dbusmenu_menuitem_child_append(root.get(), item.get())) {
            return Unexpected{std::string("не удалось создать пункт меню «") + entry.label + "»"};
        }
        // The unary plus turns the lambda into a plain function pointer, which the G_CALLBACK cast
        // needs.
        g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer data) {
                             const auto* clicked = static_cast<const MenuEntry*>(data);
                             clicked->tray->handlers_.menu_item(clicked->id);
                         }),
                         &entry);
    }
    // Set after the loop, so the server gets the finished tree, and a failed item leaves it
    // without a root.
    dbusmenu_server_set_root(server, root.get());
    return {};
}

void SniTray::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
    // Activate is the primary click. The menu opens from the Menu property on the secondary click,
    // so ContextMenu, SecondaryActivate and Scroll have nothing to do.
    if (g_strcmp0(method, "Activate") == 0) {
        static_cast<SniTray*>(self)->handlers_.activate();
    }
    // Every call gets a reply, ignored methods included; otherwise the host would wait until its
    // timeout. The reply follows activate(), so a slow handler delays it.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Builds an array with one icon. The pixels are copied into the variant, and each step consumes
// the floating reference of the one before, so only the returned array needs an owner.
GVariant* SniTray::icon_pixmap() const {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixels_.data(), pixels_.size(),
                                                sizeof(std::uint8_t));
    GVariant* entry = g_variant_new("(ii@ay)", width_, height_, bytes);
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &entry, 1);
}

// Called for each read and builds a new value each time. GDBus takes the returned reference; a
// null return must come with the error set.
GVariant* SniTray::on_property(GDBusConnection*, const char*, const char*, const char*,
                               const char* property, GError** error, gpointer self) {
    const auto* tray = static_cast<const SniTray*>(self);
    const std::string_view name(property);
    const std::string product(config::kProductName);
    if (name == "Category") {
        return g_variant_new_string("ApplicationStatus");
    }
    if (name == "Id") {
        // The temporary string supplies the terminating zero and lives until the variant has
        // copied the text.
        return g_variant_new_string(std::string(config::kApplicationId).c_str());
    }
    if (name == "Title") {
        return g_variant_new_string(product.c_str());
    }
    if (name == "Status") {
        // Active asks the host to show the icon; a Passive item may be hidden.
        return g_variant_new_string("Active");
    }
    if (name == "WindowId") {
        return g_variant_new_int32(0);
    }
    if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName") {
        return g_variant_new_string("");
    }
    if (name == "IconPixmap") {
        return tray->icon_pixmap();
    }
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
        return no_pixmaps();
    }
    if (name == "ToolTip") {
        // The @ in the format takes a ready-made value, so the empty icon array goes in as it is
        // and its floating reference is consumed.
        return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), product.c_str(), "");
    }
    if (name == "ItemIsMenu") {
        // Tells the host that the item is more than a menu, so a primary click calls Activate
        // instead of opening the menu.
        return g_variant_new_boolean(FALSE);
    }
    if (name == "Menu") {
        return g_variant_new_object_path(kMenuPath);
    }
    // GDBus checks names against the XML first, so this is reached when a property is declared
    // there but has no branch above.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "нет свойства %s", property);
    return nullptr;
}

// Runs each time the watcher's name gains an owner. The call has no callback, so it does not block
// and its outcome is not examined.
void SniTray::on_watcher(GDBusConnection* bus, const char*, const char*, gpointer self) {
    const auto* tray = static_cast<const SniTray*>(self);
    // Best effort: without a host nobody sees the icon, but the program works on.
    g_dbus_connection_call(bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                           "RegisterStatusNotifierItem",
                           g_variant_new("(s)", tray->bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace tarvel
