// The task's own thread and its real wait: both must end as soon as the program asks them to.
#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "updater/update_task.h"

namespace tarvel::updater {
namespace {

TEST(UpdateTaskThreadTest, WaitEndsAtOnceWhenStopIsRequested) {
    std::stop_source stop;
    const auto hooks = system_hooks(stop.get_token(), {});
    std::thread stopper([&] { stop.request_stop(); });
    EXPECT_FALSE(hooks.wait(kCheckPause));
    stopper.join();
}

TEST(UpdateTaskThreadTest, TheTaskThreadEndsWhenItsOwnerGoes) {
    auto task = start_update_task(UpdateTaskConfig{}, {});
    EXPECT_TRUE(task.joinable());
    // The destructor requests stop and joins; a task stuck in its first wait would hang here.
}

}  // namespace
}  // namespace tarvel::updater
