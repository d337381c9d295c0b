// The tray icon's picture as a StatusNotifierItem carries it: ARGB32 pixels, each four bytes in
// network byte order (alpha, red, green, blue), rows top to bottom with no padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarvel {

struct RgbaImage {
    int width = 0;
    int height = 0;
    int rowstride = 0;                     // bytes from one row to the next
    int channels = 4;                      // 4 with alpha, 3 without (then every pixel is opaque)
    std::span<const std::uint8_t> pixels;  // rows of R, G, B[, A] bytes, not premultiplied
};

// The image's pixels in that order; empty when the description does not fit the bytes.
std::vector<std::uint8_t> sni_argb32(const RgbaImage& image);

}  // namespace tarvel
