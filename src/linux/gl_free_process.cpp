#include "linux/gl_free_process.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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

// setenv may free the list another thread is reading: adding a variable can move the list, and
// WebKit's JavaScript engine has a thread of its own before main runs. The variables are added
// in one step instead: a new list of the old entries and the new ones is put in place with one
// store, and the old list is left as it was, so a reader sees one list or the other, whole.
// Entries and list live as long as the process: the environment points into them.
void add_to_environment(const std::vector<std::string>& entries) {
    if (entries.empty()) {
        return;
    }
    std::vector<char*> kept;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        kept.push_back(*entry);
    }
    auto** list = new char*[kept.size() + entries.size() + 1];
    std::copy(kept.begin(), kept.end(), list);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        list[kept.size() + i] = g_strdup(entries[i].c_str());
    }
    list[kept.size() + entries.size()] = nullptr;
    __atomic_store_n(&environ, list, __ATOMIC_RELEASE);
}

}  // namespace

void keep_gl_out_of_process() {
    std::vector<std::string> entries;
    auto unless_set = [&entries](const char* name, auto value) {
        if (g_getenv(name) == nullptr) {
            entries.push_back(std::string(name) + "=" + std::string(value()));
        }
    };
    unless_set("GDK_GL", [] { return "disable"; });
    unless_set("WEBKIT_DISABLE_DMABUF_RENDERER", [] { return "1"; });
    unless_set("WEBKIT_WEB_RENDER_DEVICE_FILE", render_node);
    add_to_environment(entries);
}

}  // namespace tarvel
