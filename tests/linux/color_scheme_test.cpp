#include "linux/color_scheme.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvel {
namespace {

struct SchemeCase {
    const char* name;
    const char* value;  // GVariant text form, nullptr for no value at all
    ColorScheme scheme;
};

class PortalColorScheme : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(PortalColorScheme, ReadsTheValueInEveryWrapping) {
    GVariant* value = nullptr;
    if (GetParam().value != nullptr) {
        GError* error = nullptr;
        value = g_variant_parse(nullptr, GetParam().value, nullptr, nullptr, &error);
        ASSERT_NE(value, nullptr) << error->message;
        g_variant_ref_sink(value);
    }
    EXPECT_EQ(color_scheme_from_portal(value), GetParam().scheme);
    if (value != nullptr) {
        g_variant_unref(value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, PortalColorScheme,
    ::testing::Values(
        SchemeCase{"dark", "uint32 1", ColorScheme::kDark},
        SchemeCase{"light", "uint32 2", ColorScheme::kLight},
        SchemeCase{"no_preference", "uint32 0", ColorScheme::kNoPreference},
        // Read of the portal's first versions answers with the value in one more variant.
        SchemeCase{"dark_as_read_answers", "<uint32 1>", ColorScheme::kDark},
        SchemeCase{"light_wrapped_twice", "<<uint32 2>>", ColorScheme::kLight},
        SchemeCase{"wrapped_past_reason", "<<<<<uint32 1>>>>>", ColorScheme::kNoPreference},
        SchemeCase{"unknown_number", "uint32 3", ColorScheme::kNoPreference},
        SchemeCase{"signed_number", "int32 1", ColorScheme::kNoPreference},
        SchemeCase{"text", "'prefer-dark'", ColorScheme::kNoPreference},
        SchemeCase{"nothing", nullptr, ColorScheme::kNoPreference}),
    [](const auto& info) { return std::string(info.param.name); });

struct ContrastCase {
    const char* name;
    const char* desktop_theme;
    bool gnome_high_contrast;
    bool dark;
    const char* theme;  // empty: the desktop's own theme stays
};

class HighContrast : public ::testing::TestWithParam<ContrastCase> {};

TEST_P(HighContrast, PicksTheThemeWebKitReadsAsMoreContrast) {
    const ContrastCase& c = GetParam();
    EXPECT_EQ(high_contrast_theme(c.desktop_theme, c.gnome_high_contrast, c.dark), c.theme);
}

INSTANTIATE_TEST_SUITE_P(
    Values, HighContrast,
    ::testing::Values(
        ContrastCase{"ordinary_theme", "Adwaita", false, false, ""},
        ContrastCase{"ordinary_dark_theme", "Adwaita-dark", false, true, ""},
        ContrastCase{"gtk_high_contrast", "HighContrast", false, false, "HighContrast"},
        ContrastCase{"gtk_inverse", "HighContrastInverse", false, false, "HighContrastInverse"},
        // Distributions name their own after GTK's.
        ContrastCase{"named_after_it", "Yaru-HighContrast", false, false, "HighContrast"},
        ContrastCase{"gnome_setting", "Adwaita", true, false, "HighContrast"},
        ContrastCase{"gnome_setting_dark", "Adwaita", true, true, "HighContrastInverse"},
        ContrastCase{"high_contrast_dark", "HighContrast", false, true, "HighContrastInverse"},
        ContrastCase{"no_theme_name", "", false, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvel
