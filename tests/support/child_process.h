// A program a test starts with its standard output on a pipe, to read what it reports.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tarvel::testing {

struct ChildWithOutput {
    pid_t pid = -1;   // -1 when the program could not be started
    int output = -1;  // the read end of its standard output; the caller closes it
};

// Starts argv[0] (looked up on PATH when it holds no slash) with the given arguments. No other
// descriptor of the pipe reaches the child or any other program this process starts.
ChildWithOutput spawn_with_output(const std::vector<std::string>& argv);

}  // namespace tarvel::testing
