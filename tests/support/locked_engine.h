// A test's way into the engine: holds engine_lock for its scope, as the program's own code does,
// so the thread-safety analysis checks tests too. A temporary holds it for one statement:
//   EXPECT_TRUE(LockedEngine(*app)->online);
#pragma once

#include "engine/app_state.h"

namespace tarvel::testing {

class TARVEL_SCOPED_CAPABILITY LockedEngine {
public:
    explicit LockedEngine(AppState& app) TARVEL_ACQUIRE(app.engine_lock)
        : app_(app), lock_(app.engine_lock) {}
    ~LockedEngine() TARVEL_RELEASE() = default;
    LockedEngine(const LockedEngine&) = delete;
    LockedEngine& operator=(const LockedEngine&) = delete;

    // The analysis cannot see that lock_ is app_.engine_lock; the constructor took it.
    Engine& operator*() TARVEL_NO_THREAD_SAFETY_ANALYSIS { return app_.engine(); }
    Engine* operator->() { return &**this; }

private:
    AppState& app_;
    MutexLock lock_;
};

}  // namespace tarvel::testing
