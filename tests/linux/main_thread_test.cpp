#include "linux/main_thread.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarvel {
namespace {

void backend_entry_point() {
    assert_main_thread();
}

TEST(MainThread, AnEntryPointPassesOnTheMainThreadAndEndsTheProgramOffIt) {
    backend_entry_point();
    EXPECT_TRUE(on_main_thread());
    EXPECT_DEATH(std::thread([] { backend_entry_point(); }).join(),
                 "backend_entry_point.*called off the main thread");
}

}  // namespace
}  // namespace tarvel
