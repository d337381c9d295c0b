#include "shell/window_size.h"

#include <algorithm>
#include <cmath>

#include "shell/config.h"

namespace tarvel {

namespace {

// Room left for the window manager's title bar and frame, which the work area includes and the
// content size does not.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 48;

int fit(double wanted, int work, int frame) {
    const int size = static_cast<int>(std::lround(wanted));
    return work > frame ? std::min(size, work - frame) : size;
}

}  // namespace

WindowSize content_size(double text_scale, int work_width, int work_height) {
    const double scale = std::isfinite(text_scale) && text_scale > 0 ? text_scale : 1.0;
    return {fit(config::kWindowWidth * scale, work_width, kFrameWidth),
            fit(config::kWindowHeight * scale, work_height, kFrameHeight)};
}

}  // namespace tarvel
