/*
 * Starts a program with its standard output going into a pipe and hands the read end to the
 * caller. Any failure gives the default result, with both fields at -1.
 */
#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace tarvel::testing {

ChildWithOutput spawn_with_output(const std::vector<std::string>& argv) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return {};
    }
    std::vector<char*> pointers;
    for (const std::string& argument : argv) {
        pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    // posix_spawnp finds the end of the arguments by this null pointer.
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on standard output is not close-on-exec; both pipe ends are.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    ChildWithOutput child;
    if (posix_spawnp(&child.pid, pointers[0], &actions, nullptr, pointers.data(), environ) != 0) {
        child.pid = -1;
    }
    // The write end is closed here too, or the reader would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (child.pid < 0) {
        ::close(out[0]);
        return {};
    }
    child.output = out[0];
    return child;
}

}  // namespace tarvel::testing
