// Owning handles for what GLib hands out: a source attached to the main
// context (removed when the handle goes) and a GObject reference (unreferenced
// when the handle goes). Whoever holds the handle owns the callback's target,
// so no callback can outlive what it points at.
#pragma once

#include <glib-object.h>

#include <chrono>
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

// A timeout of `owner` that fires once: its handle, the SourceId member `Timer`, lets go
// of the source before the member function `Fire` runs, which may start it again.
template <auto Timer, auto Fire, class T>
SourceId fire_once_after(std::chrono::milliseconds delay, T* owner) {
    return SourceId(g_timeout_add(
        static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
            auto* self = static_cast<T*>(data);
            (self->*Timer).forget();
            (self->*Fire)();
            return G_SOURCE_REMOVE;
        },
        owner));
}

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
