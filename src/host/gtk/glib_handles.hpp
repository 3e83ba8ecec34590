// Owning handles for what GLib hands out: a source attached to the main
// context (removed when the handle goes) and a GObject reference (unreferenced
// when the handle goes). Whoever holds the handle owns the callback's target,
// so no callback can outlive what it points at.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace hw::gtk {

class SourceId {
public:
    SourceId() = default;
    explicit SourceId(guint id) : id_(id) {}
    ~SourceId() { reset(); }
    SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    SourceId& operator=(SourceId&& other) noexcept {
        if (this != &other) {
            reset();
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    SourceId(const SourceId&) = delete;
    SourceId& operator=(const SourceId&) = delete;

    explicit operator bool() const { return id_ != 0; }
    // Removes the source now.
    void reset() {
        if (id_) g_source_remove(std::exchange(id_, 0));
    }
    // The source removes itself (its callback returned G_SOURCE_REMOVE).
    void forget() { id_ = 0; }

private:
    guint id_ = 0;
};

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};

// Takes over one reference of `T`.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

template <class T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

}  // namespace hw::gtk
