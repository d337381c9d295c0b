// Owners of GLib and GObject references, so that no GTK path leaks a reference or frees one twice.
#pragma once

#include <glib-object.h>

#include "base/c_handle.h"

namespace tarvel {

template <typename T>
void unref_object(T* object) {
    g_object_unref(object);
}

template <typename T>
using GObjectPtr = CHandle<T, unref_object<T>>;

// Adds a reference to an object someone else owns, e.g. one passed to a signal handler.
template <typename T>
GObjectPtr<T> retain(T* object) {
    return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

using GErrorPtr = CHandle<GError, g_error_free>;
using GCharPtr = CHandle<char, g_free>;
using GBytesPtr = CHandle<GBytes, g_bytes_unref>;
using GVariantPtr = CHandle<GVariant, g_variant_unref>;

}  // namespace tarvel
