// The task's real wait must end as soon as the program asks it to (the runner's tests run the
// whole task on the runner).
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

}  // namespace
}  // namespace tarvel::updater
