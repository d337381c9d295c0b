/*
 * Takes pairs of mutexes in different rank orders to pin the deadlock rule: a blocking lock needs
 * a rank above the one already held. Breaches end the process, so they run as death tests, and
 * only where NDEBUG is not defined.
 */
#include <gtest/gtest.h>

#include "base/mutex.h"

namespace tarvel {
namespace {

TEST(Mutex, TakenInRisingRankIsFine) {
    Mutex first(0);
    Mutex second(1);
    MutexLock outer(first);
    MutexLock inner(second);
    SUCCEED();
}

#ifndef NDEBUG
TEST(MutexDeathTest, TakingALowerRankWhileHoldingAHigherOneStops) {
    Mutex first(0);
    Mutex second(1);
    EXPECT_DEATH(
        {
            MutexLock outer(second);
            MutexLock inner(first);
        },
        "rank order");
}

TEST(MutexDeathTest, TakingTheSameRankTwiceStops) {
    Mutex a(1);
    Mutex b(1);
    EXPECT_DEATH(
        {
            MutexLock outer(a);
            MutexLock inner(b);
        },
        "rank order");
}
#endif

TEST(Mutex, ATryLockMayComeInAnyOrder) {
    Mutex first(0);
    Mutex second(1);
    MutexLock outer(second);
    // A try_lock never waits, so it cannot complete a deadlock.
    if (first.try_lock()) {
        first.unlock();
    } else {
        ADD_FAILURE() << "try_lock refused a free mutex";
    }
}

}  // namespace
}  // namespace tarvel
