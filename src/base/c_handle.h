// One move-only owner for a handle of any C library (GLib, libsecret, libcurl, libarchive,
// libsodium): it calls the library's own free function once, so no path leaks a handle or frees
// one twice.
#pragma once

#include <utility>

namespace tarvel {

template <typename T, auto Free>
class CHandle {
public:
    CHandle() = default;
    // Takes over a handle the caller owns (what a _new function or a (transfer full) returns).
    explicit CHandle(T* owned) : ptr_(owned) {}
    ~CHandle() { reset(); }

    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    CHandle(CHandle&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    CHandle& operator=(CHandle&& other) noexcept {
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

    // Hands the handle to a function that takes ownership of it.
    T* release() { return std::exchange(ptr_, nullptr); }

    void reset(T* owned = nullptr) {
        if (T* old = std::exchange(ptr_, owned)) {
            Free(old);
        }
    }

private:
    T* ptr_ = nullptr;
};

}  // namespace tarvel
