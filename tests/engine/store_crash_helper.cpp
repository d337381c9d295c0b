// Appends events to one account's queue until it is killed, as the crash test needs.
//
//   engine_store_crash_helper <data directory> <number of the first event>
//
// Writes "ready" on standard output once the account is loaded, then the number of every event
// right after its append has returned success. The queue already on disk is loaded first, so a
// run continues the queue that the killed run before it left behind.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/store.h"
#include "store_test_util.h"

namespace {

bool report(const std::string& line) {
    const std::string text = line + "\n";
    return ::write(STDOUT_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <data directory> <first event number>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path data_dir = argv[1];
    long next = std::strtol(argv[2], nullptr, 10);

    tarvel::Engine engine;
    engine.accounts.push_back(tarvel::store::load_account(data_dir, "c0ffee00", "dt_crash", ""));
    if (!report("ready")) {
        return 3;
    }
    for (;; ++next) {
        auto appended = tarvel::store::append_event(engine, "c0ffee00",
                                                    tarvel::testing::numbered_event(next), false);
        if (!appended) {
            std::fprintf(stderr, "append failed: %s\n", appended.error().detail.c_str());
            return 4;
        }
        if (!report(std::to_string(next))) {
            return 3;
        }
    }
}
