// What the program asks of the desktop it runs on. Start-up and the background loop are written
// against these two interfaces; each desktop (here GTK with WebKitGTK, a StatusNotifierItem and
// an XDG autostart entry) implements them in a file of its own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace tarvel {

// Called on the main thread, during set-up.
class Desktop {
public:
    virtual ~Desktop() = default;

    // The per-user application-data directory named after the identifier; not created here.
    virtual Result<std::filesystem::path, Error> data_dir() = 0;
    // Starts the program's own executable with --hidden at every login.
    virtual Result<void, Error> enable_launch_at_login() = 0;
    // The tray icon with its menu and handlers; the error is the cause start-up reports.
    virtual Result<void, Error> create_tray() = 0;
    // From now on closing the main window hides it.
    virtual void attach_close_handler() = 0;
    // Shows the main window, un-minimises it and gives it the keyboard focus.
    virtual void show_main_window() = 0;
    // Takes the main window out of sight where it stays reachable: hidden while a tray icon can
    // bring it back, minimised when no tray shows the icon.
    virtual void put_main_window_away() = 0;
};

// Called from any thread; the work is carried to the main thread.
class DesktopEvents {
public:
    virtual ~DesktopEvents() = default;

    // Sends the event to the page with the JSON text as its payload; failures are ignored.
    virtual void push_event(std::string name, std::string payload_json) = 0;
    virtual void request_show_main_window() = 0;
    // Ends the program in order and starts `executable` with `argv` in its place: the window and
    // its web processes closed, no file write of the engine half done, then exec. Returns at once;
    // the restart happens on the main thread.
    virtual void request_restart(std::filesystem::path executable,
                                 std::vector<std::string> argv) = 0;
};

}  // namespace tarvel
