#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "linux/sni_pixmap.h"

namespace tarvel {
namespace {

struct PixmapCase {
    const char* name;
    int width;
    int height;
    int rowstride;
    int channels;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> argb;
};

class SniPixmap : public ::testing::TestWithParam<PixmapCase> {};

TEST_P(SniPixmap, WritesAlphaRedGreenBlueRowsWithoutPadding) {
    const PixmapCase& c = GetParam();
    EXPECT_EQ(sni_argb32({c.width, c.height, c.rowstride, c.channels, c.pixels}), c.argb);
}

INSTANTIATE_TEST_SUITE_P(
    Images, SniPixmap,
    ::testing::Values(
        // The icon's blue at full and at half alpha: not premultiplied, so the colour stays.
        PixmapCase{"rgba",
                   2,
                   1,
                   8,
                   4,
                   {0, 71, 171, 255, 0, 71, 171, 128},
                   {255, 0, 71, 171, 128, 0, 71, 171}},
        PixmapCase{"row_padding_dropped",
                   1,
                   2,
                   8,
                   4,
                   {1, 2, 3, 4, 9, 9, 9, 9, 5, 6, 7, 8},
                   {4, 1, 2, 3, 8, 5, 6, 7}},
        PixmapCase{"last_row_without_padding",
                   1,
                   2,
                   6,
                   3,
                   {1, 2, 3, 9, 9, 9, 4, 5, 6},
                   {255, 1, 2, 3, 255, 4, 5, 6}},
        PixmapCase{"rgb_is_opaque", 1, 1, 3, 3, {10, 20, 30}, {255, 10, 20, 30}},
        PixmapCase{"too_few_bytes", 2, 2, 8, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {}},
        PixmapCase{"rowstride_shorter_than_a_row", 2, 1, 4, 4, {1, 2, 3, 4, 5, 6, 7, 8}, {}},
        PixmapCase{"no_pixels", 0, 0, 0, 4, {}, {}},
        PixmapCase{"two_channels", 1, 1, 2, 2, {1, 2}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvel
