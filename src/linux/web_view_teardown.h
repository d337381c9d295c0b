// Ends a web view so that all of it is freed.
#pragma once

#include <webkit2/webkit2.h>

namespace tarvel {

// Destroys `view` together with the text view WebKitGTK makes as its internal child to interpret
// key bindings. WebKit never unparents that child, so a plain gtk_widget_destroy leaves it alive
// with its buffer, layout and signal handlers: about 17 kB for every view a program makes and
// drops. Unparented while the view still stands, it is freed as the view goes.
void destroy_web_view(WebKitWebView* view);

}  // namespace tarvel
