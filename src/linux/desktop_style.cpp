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
constexpr const char* kGnomeA11ySchema = "org.gnome.desktop.a11y.interface";
constexpr const char* kHighContrastKey = "high-contrast";

std::string theme_name(GtkSettings* settings) {
    gchar* name = nullptr;
    g_object_get(settings, "gtk-theme-name", &name, nullptr);
    std::string result = name != nullptr ? name : "";
    g_free(name);
    return result;
}

// GNOME's accessibility settings, where their schema is installed: GSettings ends a program
// that opens a schema it does not have.
GSettings* gnome_a11y_settings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source != nullptr
                                  ? g_settings_schema_source_lookup(source, kGnomeA11ySchema, TRUE)
                                  : nullptr;
    if (schema == nullptr) {
        return nullptr;
    }
    const bool has_key = g_settings_schema_has_key(schema, kHighContrastKey);
    g_settings_schema_unref(schema);
    return has_key ? g_settings_new(kGnomeA11ySchema) : nullptr;
}

}  // namespace

DesktopStyle::DesktopStyle(GDBusConnection* bus)
    : bus_(bus != nullptr ? retain(bus) : GObjectPtr<GDBusConnection>()),
      settings_(gtk_settings_get_default()) {
    if (settings_ == nullptr) {
        return;
    }
    g_object_get(settings_, "gtk-application-prefer-dark-theme", &theme_prefers_dark_, nullptr);
    dark_ = theme_prefers_dark_ != FALSE;
    desktop_theme_ = theme_name(settings_);
    g_signal_connect(settings_, "notify::gtk-theme-name",
                     G_CALLBACK(&DesktopStyle::on_theme_changed), this);
    gnome_a11y_ = GObjectPtr<GSettings>(gnome_a11y_settings());
    if (gnome_a11y_) {
        g_signal_connect(gnome_a11y_.get(), "changed::high-contrast",
                         G_CALLBACK(&DesktopStyle::on_high_contrast_changed), this);
    }
    apply_contrast();
    if (!bus_) {
        return;
    }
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
    if (settings_ != nullptr) {
        g_signal_handlers_disconnect_by_data(settings_, this);
    }
    if (gnome_a11y_) {
        g_signal_handlers_disconnect_by_data(gnome_a11y_.get(), this);
    }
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

// The desktop set another theme; the program's own change of it comes back here too.
void DesktopStyle::on_theme_changed(GtkSettings* settings, GParamSpec*, gpointer data) {
    auto* self = static_cast<DesktopStyle*>(data);
    std::string name = theme_name(settings);
    if (!self->contrast_theme_.empty() && name == self->contrast_theme_) {
        return;
    }
    self->desktop_theme_ = std::move(name);
    self->apply_contrast();
}

void DesktopStyle::on_high_contrast_changed(GSettings*, const char*, gpointer self) {
    static_cast<DesktopStyle*>(self)->apply_contrast();
}

void DesktopStyle::apply(ColorScheme scheme) {
    gboolean dark = theme_prefers_dark_;
    if (scheme == ColorScheme::kDark) {
        dark = TRUE;
    } else if (scheme == ColorScheme::kLight) {
        dark = FALSE;
    }
    dark_ = dark != FALSE;
    g_object_set(settings_, "gtk-application-prefer-dark-theme", dark, nullptr);
    apply_contrast();
}

void DesktopStyle::apply_contrast() {
    const bool gnome_high_contrast =
        gnome_a11y_ && g_settings_get_boolean(gnome_a11y_.get(), kHighContrastKey);
    contrast_theme_ = high_contrast_theme(desktop_theme_, gnome_high_contrast, dark_);
    const std::string& wanted = contrast_theme_.empty() ? desktop_theme_ : contrast_theme_;
    if (!wanted.empty() && theme_name(settings_) != wanted) {
        g_object_set(settings_, "gtk-theme-name", wanted.c_str(), nullptr);
    }
}

}  // namespace tarvel
