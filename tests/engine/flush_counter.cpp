// Defined in the test program, this fsync is the one every call in the program binds to: it
// counts the call and passes it on to the C library's.
#include "flush_counter.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> flushes{0};

}  // namespace

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static const Fsync next = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    flushes.fetch_add(1, std::memory_order_relaxed);
    return next(fd);
}

namespace tarvel::testing {

int flushes_so_far() {
    return flushes.load(std::memory_order_relaxed);
}

}  // namespace tarvel::testing
