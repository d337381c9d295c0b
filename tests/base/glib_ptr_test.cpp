/*
 * Checks the owning pointers for GLib data by watching when the data is really let go. A weak
 * reference on a fresh GObject raises a counter as the object dies, so a leak shows as 0. The
 * GErrorPtr test has no counter and reads the surviving message instead.
 */
#include <gtest/gtest.h>

#include <utility>

#include "base/glib_ptr.h"

namespace tarvel {
namespace {

// A plain GObject that counts its own finalisation.
struct Tracked {
    GObject* object = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
    int finalised = 0;

    // The callback keeps the address of finalised, so a Tracked must stay in place and outlive its
    // object. It never unrefs the object itself: each test hands that one reference to an owner.
    Tracked() {
        g_object_weak_ref(
            object, [](gpointer count, GObject*) { ++*static_cast<int*>(count); }, &finalised);
    }
};

TEST(GObjectPtr, DropsItsReferenceOnceWhenDestroyed) {
    Tracked t;
    { GObjectPtr<GObject> owner(t.object); }
    EXPECT_EQ(t.finalised, 1);
}

TEST(GObjectPtr, MovingHandsTheReferenceOver) {
    Tracked t;
    GObjectPtr<GObject> second;
    {
        GObjectPtr<GObject> first(t.object);
        second = std::move(first);
        EXPECT_FALSE(first);
        GObjectPtr<GObject> third(std::move(second));
        EXPECT_EQ(third.get(), t.object);
        // Moves the reference out of the inner scope; first and third are then empty when they are
        // destroyed.
        second = std::move(third);
    }
    EXPECT_EQ(t.finalised, 0);
    second.reset();
    EXPECT_EQ(t.finalised, 1);
}

TEST(GObjectPtr, AssigningOverAnOwnerReleasesItsOldObject) {
    Tracked old_one;
    Tracked new_one;
    GObjectPtr<GObject> owner(old_one.object);
    owner = GObjectPtr<GObject>(new_one.object);
    EXPECT_EQ(old_one.finalised, 1);
    EXPECT_EQ(new_one.finalised, 0);
}

TEST(GObjectPtr, RetainAddsAReferenceAndReleaseGivesOneAway) {
    Tracked t;
    GObjectPtr<GObject> owner(t.object);
    { GObjectPtr<GObject> extra = retain(t.object); }
    EXPECT_EQ(t.finalised, 0);
    GObject* given = owner.release();
    EXPECT_FALSE(owner);
    EXPECT_EQ(t.finalised, 0);
    g_object_unref(given);
    EXPECT_EQ(t.finalised, 1);
}

TEST(GErrorPtr, OutParameterFreesWhatItHeldBefore) {
    GErrorPtr error(g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_FAILED, "first"));
    // GLib expects the location to hold null, so out() has to clear "first" before handing out the
    // slot.
    g_set_error_literal(error.out(), G_FILE_ERROR, G_FILE_ERROR_NOENT, "second");
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->message, "second");
}

}  // namespace
}  // namespace tarvel
