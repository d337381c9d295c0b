// Defined in the test program, this fsync and this rename are the ones every call in the program
// binds to: each counts the call and passes it on to the C library's.
#include "flush_counter.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> flushes{0};
thread_local int renames = 0;

}  // namespace

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static const Fsync next = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    flushes.fetch_add(1, std::memory_order_relaxed);
    return next(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    using Rename = int (*)(const char*, const char*);
    static const Rename next = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    ++renames;
    return next(from, to);
}

namespace tarvel::testing {

int flushes_so_far() {
    return flushes.load(std::memory_order_relaxed);
}

int renames_by_this_thread() {
    return renames;
}

}  // namespace tarvel::testing
