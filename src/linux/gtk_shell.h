// The program on a GTK desktop: a GtkApplication for the single instance and the event loop, the
// main window, the tray icon and launch at login.
#pragma once

namespace tarvel {

// The whole life of the program. Ends the process: with status 0 after the tray menu's Quit, with a
// failure status and the fatal line on the standard error stream when start-up fails.
[[noreturn]] void run(int argc, char** argv);

}  // namespace tarvel
