#include "linux/color_scheme.h"

#include "base/glib_ptr.h"

namespace tarvel {

ColorScheme color_scheme_from_portal(GVariant* value) {
    // Read wraps the value in one more variant than ReadOne and SettingChanged do; a few levels
    // more are unwrapped too, but not without end.
    GVariantPtr inner(value != nullptr ? g_variant_ref(value) : nullptr);
    for (int depth = 0; inner && g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_VARIANT);
         ++depth) {
        if (depth == 4) {
            return ColorScheme::kNoPreference;
        }
        inner.reset(g_variant_get_variant(inner.get()));
    }
    if (!inner || !g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32)) {
        return ColorScheme::kNoPreference;
    }
    switch (g_variant_get_uint32(inner.get())) {
        case 1:
            return ColorScheme::kDark;
        case 2:
            return ColorScheme::kLight;
        default:
            return ColorScheme::kNoPreference;
    }
}

std::string high_contrast_theme(std::string_view desktop_theme, bool gnome_high_contrast,
                                bool dark) {
    const bool asked =
        gnome_high_contrast || desktop_theme.find("HighContrast") != std::string_view::npos;
    if (!asked) {
        return {};
    }
    const bool inverse = dark || desktop_theme.find("Inverse") != std::string_view::npos;
    return inverse ? "HighContrastInverse" : "HighContrast";
}

}  // namespace tarvel
