// Lines for an administrator who looks into what the program does with the network, through
// GLib's structured log: the domain "tarvel-office", the debug level. GLib's own switch decides
// whether they are written: G_MESSAGES_DEBUG naming the domain (or "all"). They go to the journal
// when the session started the program with its output there, else to the standard error stream.
// A line is what its caller made it (catalogue::request_line, start_line): never a token, a
// binding code, a reason's text or a person's name.
#pragma once

#include <string>

namespace tarvel::diagnostics {

// At the very start of the program, before any thread: GLib would write debug lines to the
// standard output stream, which is the program's answer to --help and --version.
void start();

// Whether a line would be written now; callers make none otherwise.
bool wanted();

void write(const std::string& line);

}  // namespace tarvel::diagnostics
