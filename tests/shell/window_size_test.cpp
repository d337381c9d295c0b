/*
 * Checks the window's content size against the text scale and the work area. The base of 360 by
 * 560 is multiplied by the scale, then width and height are limited independently.
 */
#include "shell/window_size.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tarvel {
namespace {

struct WindowCase {
    const char* name;
    double text_scale;
    int work_width;
    int work_height;
    WindowSize content;
};

class MainWindowSize : public ::testing::TestWithParam<WindowCase> {};

TEST_P(MainWindowSize, GrowsWithTheTextScaleWithinTheWorkArea) {
    const WindowCase& c = GetParam();
    EXPECT_EQ(content_size(c.text_scale, c.work_width, c.work_height), c.content);
}

// At 1.5 the height would be 840, but a work area of 800 leaves 752, 48 less; a width of 500
// leaves 484, 16 less. A work area of zero sets no limit. A scale that is zero, negative, infinite
// or not a number counts as 1.0.
INSTANTIATE_TEST_SUITE_P(
    Scales, MainWindowSize,
    ::testing::Values(
        WindowCase{"default", 1.0, 1280, 800, {360, 560}},
        WindowCase{"large_text", 1.25, 1280, 800, {450, 700}},
        WindowCase{"one_and_a_half_stops_at_the_work_area", 1.5, 1280, 800, {540, 752}},
        WindowCase{"double", 2.0, 1280, 800, {720, 752}},
        WindowCase{"double_on_a_tall_screen", 2.0, 2560, 1440, {720, 1120}},
        WindowCase{"small_text", 0.8, 1280, 800, {288, 448}},
        WindowCase{"rounded", 1.1, 1280, 800, {396, 616}},
        WindowCase{"narrow_screen", 1.5, 500, 1000, {484, 840}},
        WindowCase{"work_area_unknown", 2.0, 0, 0, {720, 1120}},
        WindowCase{"resolution_unset", -1.0, 1280, 800, {360, 560}},
        WindowCase{"zero", 0.0, 1280, 800, {360, 560}},
        WindowCase{"not_a_number", std::nan(""), 1280, 800, {360, 560}},
        WindowCase{"infinite", std::numeric_limits<double>::infinity(), 1280, 800, {360, 560}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvel
