#include "net/diagnostics.h"

#include <glib.h>

namespace tarvel::diagnostics {
namespace {

constexpr const char* kDomain = "tarvel-office";

}  // namespace

void start() {
    g_log_writer_default_set_use_stderr(TRUE);
}

bool wanted() {
    return !g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, kDomain);
}

void write(const std::string& line) {
    g_log_structured(kDomain, G_LOG_LEVEL_DEBUG, "MESSAGE", "%s", line.c_str());
}

}  // namespace tarvel::diagnostics
