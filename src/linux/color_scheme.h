// The desktop's light or dark preference as the settings portal publishes it
// (org.freedesktop.portal.Settings, namespace org.freedesktop.appearance, key color-scheme), and
// its wish for high contrast.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

namespace tarvel {

enum class ColorScheme { kNoPreference, kDark, kLight };

// The portal's value: a uint32, 0 no preference, 1 dark, 2 light, inside as many variants as the
// portal's version wraps it in. Anything else is no preference.
ColorScheme color_scheme_from_portal(GVariant* value);

// The GTK theme that tells WebKitGTK's page to prefer more contrast, or empty when the desktop
// does not ask for it: its GTK theme is one of high contrast (a name holding "HighContrast", as
// GNOME's and the distributions' are called), or GNOME's high-contrast setting is on. WebKitGTK
// matches only the two names GTK itself ships; the inverse one for a dark style.
std::string high_contrast_theme(std::string_view desktop_theme, bool gnome_high_contrast,
                                bool dark);

}  // namespace tarvel
