// Follows the desktop's light or dark style: the settings portal's colour scheme (GNOME 42+, KDE)
// while it states one, otherwise the GTK theme as the desktop set it. The page's
// prefers-color-scheme follows GTK's prefer-dark setting, which WebKitGTK reads. Follows its wish
// for high contrast too (a high-contrast GTK theme, or GNOME's high-contrast setting), which the
// page learns as prefers-contrast from the GTK theme's name.
#pragma once

#include <string>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "base/glib_ptr.h"
#include "linux/color_scheme.h"

namespace tarvel {

class DesktopStyle {
public:
    // Reads the portal once, waiting a moment for it, so the first frame has the right style;
    // from then on follows its SettingChanged signal, the GTK theme and GNOME's setting.
    explicit DesktopStyle(GDBusConnection* bus);
    ~DesktopStyle();
    DesktopStyle(const DesktopStyle&) = delete;
    DesktopStyle& operator=(const DesktopStyle&) = delete;

private:
    static void on_setting_changed(GDBusConnection*, const char* sender, const char* path,
                                   const char* interface, const char* signal, GVariant* parameters,
                                   gpointer self);
    static void on_theme_changed(GtkSettings*, GParamSpec*, gpointer self);
    static void on_high_contrast_changed(GSettings*, const char* key, gpointer self);
    void apply(ColorScheme scheme);
    void apply_contrast();

    GObjectPtr<GDBusConnection> bus_;
    GtkSettings* settings_;  // GTK's own, for the life of the process
    // What GTK's settings said before the portal had a say: where the portal states no
    // preference, the theme's own word stands.
    gboolean theme_prefers_dark_ = FALSE;
    bool dark_ = false;
    // The GTK theme as the desktop set it, and the high-contrast one put in its place (empty
    // while none is).
    std::string desktop_theme_;
    std::string contrast_theme_;
    GObjectPtr<GSettings> gnome_a11y_;  // none where GNOME's schema is not installed
    unsigned subscription_ = 0;
};

}  // namespace tarvel
