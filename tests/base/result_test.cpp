#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/error.h"

namespace tarvel {
namespace {

Result<std::unique_ptr<int>, Error> number(bool ok) {
    if (!ok) {
        return Unexpected{Error{ErrorKind::NotBound, "none"}};
    }
    return std::make_unique<int>(7);
}

Result<void, Error> nothing(bool ok) {
    if (!ok) {
        return Unexpected{Error{ErrorKind::QueueFull, {}}};
    }
    return {};
}

// A move-only value comes out of the pass-through; an error leaves the function there.
Result<int, Error> doubled(bool number_ok, bool nothing_ok) {
    const std::unique_ptr<int> value = TARVEL_TRY(number(number_ok));
    TARVEL_TRY(nothing(nothing_ok));
    return *value * 2;
}

TEST(Try, PassesTheValueOnOrReturnsTheError) {
    EXPECT_EQ(*doubled(true, true), 14);
    EXPECT_EQ(doubled(false, true).error(), (Error{ErrorKind::NotBound, "none"}));
    EXPECT_EQ(doubled(true, false).error(), (Error{ErrorKind::QueueFull, {}}));
}

}  // namespace
}  // namespace tarvel
