// The main window's content size. The page is laid out for 360 × 560, and WebKit zooms it by the
// desktop's text scale, so the window grows by the same factor and the page keeps its layout; on a
// screen too small for that the window stops at the work area and the page scrolls.
#pragma once

namespace tarvel {

struct WindowSize {
    int width = 0;
    int height = 0;

    bool operator==(const WindowSize&) const = default;
};

// `text_scale`: the screen's font resolution over 96 dpi; anything but a positive finite number
// counts as 1. `work_width` × `work_height`: the monitor's work area in logical pixels, 0 or less
// when it is unknown (no limit then).
WindowSize content_size(double text_scale, int work_width, int work_height);

}  // namespace tarvel
