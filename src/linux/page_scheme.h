// The page's own address space: the built-in files served from the program's URI scheme under one
// content security policy, and a view that never leaves them.
#pragma once

#include <string_view>

#include <webkit2/webkit2.h>

namespace tarvel {

inline constexpr std::string_view kPageOrigin = "tarvel://app/";
inline constexpr const char* kPageUri = "tarvel://app/index.html";

// Serves the page's files to the views of `context`, and nothing else.
void serve_page_scheme(WebKitWebContext* context);

// Keeps `view` on the page: navigation elsewhere and new windows are refused, and so is the
// context menu unless the build has the developer tools.
void keep_on_page(WebKitWebView* view);

}  // namespace tarvel
