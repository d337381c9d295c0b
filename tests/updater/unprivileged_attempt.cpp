// One update attempt in a process of its own, for the permission tests, which start it as an
// unprivileged user. A forked copy of the test process cannot run it: the copy inherits the
// allocator's locks as the test server's threads held them at the fork, and may wait on them
// for ever.
//
//   unprivileged_attempt ENDPOINT PUBKEY CA_FILE INSTALL_DIR EXECUTABLE
//
// Writes each failure's line to standard output; exits 3 when the attempt asked for a restart.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/catalogue.h"
#include "updater/update_task.h"

int main(int argc, char** argv) {
    using namespace tarvel;
    using namespace tarvel::updater;
    if (argc != 6) {
        std::fputs("usage: unprivileged_attempt ENDPOINT PUBKEY CA_FILE INSTALL_DIR EXECUTABLE\n",
                   stderr);
        return 2;
    }
    UpdateTaskConfig config;
    config.endpoint = argv[1];
    config.pubkey = argv[2];
    config.current_version = "0.1.5";
    config.ca_file = argv[3];
    config.install_dir = argv[4];
    config.executable = argv[5];
    config.argv = {argv[5], "--hidden"};

    int waits = 0;
    bool restarted = false;
    UpdateTaskHooks hooks;
    hooks.wait = [&](std::chrono::seconds) { return ++waits == 1; };  // one attempt
    hooks.failed = [](const Error& error) {
        std::fputs(catalogue::update_failure_line(error).c_str(), stdout);
    };
    hooks.restart = [&](const std::filesystem::path&,
                        const std::vector<std::string>&) -> Result<void, Error> {
        restarted = true;
        return {};
    };
    run_update_task(config, hooks);
    return restarted ? 3 : 0;
}
