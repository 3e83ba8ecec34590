/*
 * Manages the lifetime of the union inside Value, where kind_ says which member is alive. Copies
 * and moves build the matching member in raw storage, and destroy() ends it and returns the value
 * to null, so assignment runs destroy() before it builds anew. Strings are wiped on the way out.
 * Lookup, appending and comparison rest on the same tag.
 */
#include "model/json_value.hpp"

#include "model/secret_wipe.hpp"

namespace hw::json {

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return "boolean";
        case Kind::int64:
        case Kind::uint64:
            return "integer";
        case Kind::double_:
            return "floating point";
        case Kind::string:
            return "string";
        case Kind::array:
            return "sequence";
        case Kind::object:
            return "map";
    }
    // Reached only by a number outside the enumeration, since the switch covers each kind.
    return "value";
}

Value::Value(const Value& other) : kind_(Kind::null) {
    copy_from(other);
}

Value::Value(Value&& other) noexcept : kind_(Kind::null) {
    move_from(std::move(other));
}

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        // Copying first means a failed allocation leaves this value as it was, and lets other be a
        // child of this value, as in v = v.as_array()[0], which destroy() would free.
        Value copy(other);
        destroy();
        move_from(std::move(copy));
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        destroy();
        move_from(std::move(other));
    }
    return *this;
}

void Value::destroy() noexcept {
    switch (kind_) {
        case Kind::string:
            // Any string may be a password, a hash or a token on its way.
            wipe_secret(string_);
            string_.~basic_string();
            break;
        case Kind::array:
            array_.~Array();
            break;
        case Kind::object:
            object_.~Object();
            break;
        default:
            break;
    }
    // With the kind back at null, a second destroy() does nothing and the storage is free for a
    // new member.
    kind_ = Kind::null;
}

// Null has no payload to copy; strings, arrays and objects are handled by the callers before they
// get here.
void Value::copy_scalar(const Value& other) noexcept {
    switch (other.kind_) {
        case Kind::boolean:
            bool_ = other.bool_;
            break;
        case Kind::int64:
            int_ = other.int_;
            break;
        case Kind::uint64:
            uint_ = other.uint_;
            break;
        case Kind::double_:
            double_ = other.double_;
            break;
        default:
            break;
    }
}

void Value::copy_from(const Value& other) {
    switch (other.kind_) {
        case Kind::string:
            // No string lives in this storage yet, so it must be constructed in place; assigning
            // to it would be undefined.
            new (&string_) std::string(other.string_);
            break;
        case Kind::array:
            new (&array_) Array(other.array_);
            break;
        case Kind::object:
            new (&object_) Object(other.object_);
            break;
        default:
            copy_scalar(other);
            break;
    }
    // Set last, so that a copy that throws never leaves the kind naming a member that was not
    // built.
    kind_ = other.kind_;
    source_index_ = other.source_index_;
}

// The target must hold no live string, array or object, or its memory would leak. The source keeps
// its kind and a moved-from member, which its own destructor still ends.
void Value::move_from(Value&& other) noexcept {
    switch (other.kind_) {
        case Kind::string:
            new (&string_) std::string(std::move(other.string_));
            wipe_secret(other.string_);  // a short string is copied, not handed over
            break;
        case Kind::array:
            new (&array_) Array(std::move(other.array_));
            break;
        case Kind::object:
            new (&object_) Object(std::move(other.object_));
            break;
        default:
            copy_scalar(other);
            break;
    }
    kind_ = other.kind_;
    source_index_ = other.source_index_;
}

const Value* Value::find(std::string_view key) const noexcept {
    if (!is_object()) return nullptr;
    // Searching from the back makes the last of repeated keys win: for {"a":1,"a":2}, "a" gives 2.
    for (auto it = object_.rbegin(); it != object_.rend(); ++it) {
        if (it->first == key) return &it->second;
    }
    return nullptr;
}

Value* Value::find(std::string_view key) noexcept {
    return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

Value& Value::push_back(std::string key, Value value) {
    // Replacing the value also resets its source index to 0. Both arguments are held by value, so
    // they outlive the old content.
    if (!is_object()) *this = Value(Object{});
    object_.emplace_back(std::move(key), std::move(value));
    // The reference holds only until the next append, which may move the members.
    return object_.back().second;
}

// The source index is ignored, so a parsed value can equal one built in memory. An int64 1 differs
// from a uint64 1, and a NaN differs even from itself.
bool operator==(const Value& a, const Value& b) noexcept {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case Kind::null:
            return true;
        case Kind::boolean:
            return a.bool_ == b.bool_;
        case Kind::int64:
            return a.int_ == b.int_;
        case Kind::uint64:
            return a.uint_ == b.uint_;
        case Kind::double_:
            return a.double_ == b.double_;
        case Kind::string:
            return a.string_ == b.string_;
        case Kind::array:
            return a.array_ == b.array_;
        case Kind::object:
            return a.object_ == b.object_;
    }
    return false;
}

}  // namespace hw::json
