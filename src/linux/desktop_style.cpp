#include "linux/desktop_style.h"

namespace tarvel {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
// A portal that is there answers at once; one that is not lets the program start regardless.
constexpr int kReadTimeoutMs = 1000;

}  // namespace

DesktopStyle::DesktopStyle(GDBusConnection* bus)
    : bus_(bus != nullptr ? retain(bus) : GObjectPtr<GDBusConnection>()),
      settings_(gtk_settings_get_default()) {
    if (settings_ == nullptr || !bus_) {
        return;
    }
    g_object_get(settings_, "gtk-application-prefer-dark-theme", &theme_prefers_dark_, nullptr);
    // Subscribed before the read, so a change in between is not missed.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortalName, kSettings, "SettingChanged", kPortalPath, kNamespace,
        G_DBUS_SIGNAL_FLAGS_NONE, &DesktopStyle::on_setting_changed, this, nullptr);
    // Read rather than ReadOne: every version of the portal has it. No portal, or no such
    // setting, leaves the GTK theme in charge.
    GVariantPtr answer(g_dbus_connection_call_sync(
        bus_.get(), kPortalName, kPortalPath, kSettings, "Read",
        g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kReadTimeoutMs, nullptr, nullptr));
    if (answer) {
        GVariantPtr value(g_variant_get_child_value(answer.get(), 0));
        apply(color_scheme_from_portal(value.get()));
    }
}

DesktopStyle::~DesktopStyle() {
    if (subscription_ != 0) {
        g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
    }
}

void DesktopStyle::on_setting_changed(GDBusConnection*, const char*, const char*, const char*,
                                      const char*, GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) {
        return;
    }
    const char* name_space = nullptr;
    const char* key = nullptr;
    GVariantPtr value;
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, value.out());
    if (g_strcmp0(name_space, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) {
        static_cast<DesktopStyle*>(self)->apply(color_scheme_from_portal(value.get()));
    }
}

void DesktopStyle::apply(ColorScheme scheme) {
    gboolean dark = theme_prefers_dark_;
    if (scheme == ColorScheme::kDark) {
        dark = TRUE;
    } else if (scheme == ColorScheme::kLight) {
        dark = FALSE;
    }
    g_object_set(settings_, "gtk-application-prefer-dark-theme", dark, nullptr);
}

}  // namespace tarvel
