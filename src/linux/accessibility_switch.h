// Follows the session's accessibility switch: org.a11y.Status on the session bus, whose IsEnabled
// and ScreenReaderEnabled a desktop turns on when a screen reader starts. The page's web process,
// in its sandbox, learns of the assistive technologies listening only as it starts, so a screen
// reader started after the page would hear nothing from it; the owner loads the page anew.
#pragma once

#include <functional>

#include <gio/gio.h>

#include "base/glib_ptr.h"
#include "linux/main_thread.h"

namespace tarvel {

class AccessibilitySwitch {
public:
    // `turned_on` runs on the main thread a moment after either half of the switch went from off
    // to on (once for several in a row), never for the state found at the start. `followed` runs
    // with whether either half is on, for the state found at the start and at every change.
    // Without a bus neither runs.
    AccessibilitySwitch(GDBusConnection* bus, std::function<void()> turned_on,
                        std::function<void(bool)> followed);
    ~AccessibilitySwitch();
    AccessibilitySwitch(const AccessibilitySwitch&) = delete;
    AccessibilitySwitch& operator=(const AccessibilitySwitch&) = delete;

private:
    struct Halves {
        bool enabled = false;
        bool screen_reader = false;
    };

    static void on_properties_changed(GDBusConnection*, const char* sender, const char* path,
                                      const char* interface, const char* signal,
                                      GVariant* parameters, gpointer self);
    static void on_first_read(GObject* bus, GAsyncResult* result, gpointer self);
    void update(GVariant* properties, bool at_start);

    GObjectPtr<GDBusConnection> bus_;
    GObjectPtr<GCancellable> first_read_;
    std::function<void()> turned_on_;
    std::function<void(bool)> followed_;
    unsigned subscription_ = 0;
    Halves halves_;
    MainLoopTimer settle_;
};

}  // namespace tarvel
