#include "linux/gl_free_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

// The lists given to the environment are never freed, by design: the leak checker would count
// each one that a later call or setenv put aside.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

namespace tarvel {
namespace {

const char* const kNames[] = {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER",
                              "WEBKIT_WEB_RENDER_DEVICE_FILE"};

class GlFreeProcess : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kNames) {
            unsetenv(name);
        }
    }
};

std::string value_of(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "(unset)";
}

TEST_F(GlFreeProcess, SetsWhatTheUserLeftUnsetAndKeepsWhatTheySet) {
    setenv("GDK_GL", "always", 1);
    keep_gl_out_of_process();
    EXPECT_EQ(value_of("GDK_GL"), "always");
    EXPECT_EQ(value_of("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
    const std::string device = value_of("WEBKIT_WEB_RENDER_DEVICE_FILE");
    EXPECT_TRUE(device == "/dev/null" || device.starts_with("/dev/dri/renderD")) << device;
}

TEST_F(GlFreeProcess, ALaterSetenvStillWorks) {
    keep_gl_out_of_process();
    setenv("GDK_GL", "always", 1);
    setenv("TARVEL_TEST_AFTER", "yes", 1);
    EXPECT_EQ(value_of("GDK_GL"), "always");
    EXPECT_EQ(value_of("TARVEL_TEST_AFTER"), "yes");
    EXPECT_EQ(value_of("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
}

// A thread that was reading the environment as the variables came in still holds the list it
// began with: it must stay whole (under the address sanitizer a freed list is an error).
TEST_F(GlFreeProcess, TheListAReaderHoldsStaysWhole) {
    // The C library's own list, which setenv would move and free as it grows.
    setenv("TARVEL_TEST_BEFORE", "yes", 1);
    char** held = environ;
    std::vector<std::string> expected;
    for (char** entry = held; *entry != nullptr; ++entry) {
        expected.emplace_back(*entry);
    }
    keep_gl_out_of_process();
    std::vector<std::string> seen;
    for (char** entry = held; *entry != nullptr; ++entry) {
        seen.emplace_back(*entry);
    }
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace tarvel
