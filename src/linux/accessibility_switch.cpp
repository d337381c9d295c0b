#include "linux/accessibility_switch.h"

#include <utility>

namespace tarvel {

namespace {

constexpr const char* kLauncherName = "org.a11y.Bus";
constexpr const char* kLauncherPath = "/org/a11y/bus";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kStatus = "org.a11y.Status";
// A desktop turns the switch on as it starts the screen reader, which registers its listeners
// only once it runs; a web process started before that would miss them.
constexpr guint kSettleMs = 2000;

}  // namespace

AccessibilitySwitch::AccessibilitySwitch(GDBusConnection* bus, std::function<void()> turned_on,
                                         std::function<void(bool)> followed)
    : bus_(bus != nullptr ? retain(bus) : GObjectPtr<GDBusConnection>()),
      turned_on_(std::move(turned_on)),
      followed_(std::move(followed)) {
    if (!bus_) {
        return;
    }
    // Subscribed before the read, so a change in between is not missed.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kLauncherName, kProperties, "PropertiesChanged", kLauncherPath, kStatus,
        G_DBUS_SIGNAL_FLAGS_NONE, &AccessibilitySwitch::on_properties_changed, this, nullptr);
    // Not waited for: without a launcher on the bus there is no answer, and no switch to follow.
    first_read_ = GObjectPtr<GCancellable>(g_cancellable_new());
    g_dbus_connection_call(bus_.get(), kLauncherName, kLauncherPath, kProperties, "GetAll",
                           g_variant_new("(s)", kStatus), G_VARIANT_TYPE("(a{sv})"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, first_read_.get(),
                           &AccessibilitySwitch::on_first_read, this);
}

AccessibilitySwitch::~AccessibilitySwitch() {
    if (first_read_) {
        g_cancellable_cancel(first_read_.get());
    }
    if (subscription_ != 0) {
        g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
    }
}

void AccessibilitySwitch::on_first_read(GObject* bus, GAsyncResult* result, gpointer self) {
    GErrorPtr error;
    GVariantPtr answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return;  // the switch has gone with its owner
    }
    if (answer) {
        GVariantPtr properties(g_variant_get_child_value(answer.get(), 0));
        static_cast<AccessibilitySwitch*>(self)->update(properties.get(), true);
    }
}

void AccessibilitySwitch::on_properties_changed(GDBusConnection*, const char*, const char*,
                                                const char*, const char*, GVariant* parameters,
                                                gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) {
        return;
    }
    GVariantPtr changed(g_variant_get_child_value(parameters, 1));
    static_cast<AccessibilitySwitch*>(self)->update(changed.get(), false);
}

// Each half counts on its own: a desktop that keeps IsEnabled on for other assistive technologies
// still turns ScreenReaderEnabled on when the screen reader starts.
void AccessibilitySwitch::update(GVariant* properties, bool at_start) {
    bool rose = false;
    const auto follow = [&](const char* name, bool& half) {
        gboolean value = FALSE;
        if (g_variant_lookup(properties, name, "b", &value)) {
            rose = rose || (value && !half);
            half = value != FALSE;
        }
    };
    follow("IsEnabled", halves_.enabled);
    follow("ScreenReaderEnabled", halves_.screen_reader);
    if (rose && !at_start && turned_on_) {
        settle_.after_ms(kSettleMs, turned_on_);
    }
    if (followed_) {
        followed_(halves_.enabled || halves_.screen_reader);
    }
}

}  // namespace tarvel
