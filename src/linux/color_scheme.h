// The desktop's light or dark preference as the settings portal publishes it
// (org.freedesktop.portal.Settings, namespace org.freedesktop.appearance, key color-scheme).
#pragma once

#include <glib.h>

namespace tarvel {

enum class ColorScheme { kNoPreference, kDark, kLight };

// The portal's value: a uint32, 0 no preference, 1 dark, 2 light, inside as many variants as the
// portal's version wraps it in. Anything else is no preference.
ColorScheme color_scheme_from_portal(GVariant* value);

}  // namespace tarvel
