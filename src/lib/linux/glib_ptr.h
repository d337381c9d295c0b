// A move-only owner of one reference to a GLib or GObject value, so that no GTK path leaks a
// reference or frees one twice.
#pragma once

#include <utility>

#include <glib-object.h>

namespace tarvel {

template <typename T, auto Free>
class GOwned {
public:
    GOwned() = default;
    // Takes over a reference the caller owns (what a _new function or a (transfer full) returns).
    explicit GOwned(T* owned) : ptr_(owned) {}
    ~GOwned() { reset(); }

    GOwned(const GOwned&) = delete;
    GOwned& operator=(const GOwned&) = delete;
    GOwned(GOwned&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    GOwned& operator=(GOwned&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.ptr_, nullptr));
        }
        return *this;
    }

    T* get() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    T* operator->() const { return ptr_; }

    // Where a function with a T** out-parameter stores its (transfer full) result.
    T** out() {
        reset();
        return &ptr_;
    }

    // Hands the reference to a function that takes ownership of it.
    T* release() { return std::exchange(ptr_, nullptr); }

    void reset(T* owned = nullptr) {
        if (T* old = std::exchange(ptr_, owned)) {
            Free(old);
        }
    }

private:
    T* ptr_ = nullptr;
};

template <typename T>
void unref_object(T* object) {
    g_object_unref(object);
}

template <typename T>
using GObjectPtr = GOwned<T, unref_object<T>>;

// Adds a reference to an object someone else owns, e.g. one passed to a signal handler.
template <typename T>
GObjectPtr<T> retain(T* object) {
    return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

using GErrorPtr = GOwned<GError, g_error_free>;
using GCharPtr = GOwned<char, g_free>;
using GBytesPtr = GOwned<GBytes, g_bytes_unref>;
using GVariantPtr = GOwned<GVariant, g_variant_unref>;

}  // namespace tarvel
