#include "linux/sni_pixmap.h"

namespace tarvel {

std::vector<std::uint8_t> sni_argb32(const RgbaImage& image) {
    if (image.width <= 0 || image.height <= 0 || (image.channels != 3 && image.channels != 4) ||
        image.rowstride < image.width * image.channels) {
        return {};
    }
    const auto width = static_cast<std::size_t>(image.width);
    const auto height = static_cast<std::size_t>(image.height);
    const auto channels = static_cast<std::size_t>(image.channels);
    const auto stride = static_cast<std::size_t>(image.rowstride);
    // The last row need not carry the padding of the others (GdkPixbuf leaves it out).
    if (image.pixels.size() < (height - 1) * stride + width * channels) {
        return {};
    }
    std::vector<std::uint8_t> out;
    out.reserve(width * height * 4);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* p = image.pixels.data() + y * stride;
        for (std::size_t x = 0; x < width; ++x, p += channels) {
            out.push_back(channels == 4 ? p[3] : 0xff);
            out.push_back(p[0]);
            out.push_back(p[1]);
            out.push_back(p[2]);
        }
    }
    return out;
}

}  // namespace tarvel
