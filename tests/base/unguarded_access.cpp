// Must not compile under clang's thread-safety analysis: it reads guarded data without its lock.
#include "base/mutex.h"

struct Counter {
    tarvel::Mutex lock{0};
    int value TARVEL_GUARDED_BY(lock) = 0;
};

int read_without_lock(Counter& counter) {
    return counter.value;
}
