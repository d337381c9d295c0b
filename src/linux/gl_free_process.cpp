#include "linux/gl_free_process.h"

#include <glib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tarvel {

namespace {

// The system's first render node: WebKit takes it as named instead of asking EGL. Only its web
// process would use it, to render on the GPU, which this program never asks for.
std::string render_node() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().starts_with("renderD")) {
            return entry.path().string();
        }
    }
    return "/dev/null";
}

}  // namespace

void keep_gl_out_of_process() {
    g_setenv("GDK_GL", "disable", FALSE);
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    if (g_getenv("WEBKIT_WEB_RENDER_DEVICE_FILE") == nullptr) {
        g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", render_node().c_str(), TRUE);
    }
}

}  // namespace tarvel
