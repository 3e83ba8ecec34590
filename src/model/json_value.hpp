#pragma once
// The JSON tree every reader and writer of the program works on.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace hw::json {

class Value;

using Array = std::vector<Value>;
// Members in document order; a key given twice stays twice so that a reader can
// tell a repeated key from a single one.
using Object = std::vector<std::pair<std::string, Value>>;

enum class Kind : std::uint8_t { null, boolean, int64, uint64, double_, string, array, object };

// The JSON-facing name of a kind ("string", "integer", "map"...), used in rejection texts.
std::string_view kind_name(Kind kind);

class Value {
  public:
    Value() noexcept : kind_(Kind::null) {}
    Value(std::nullptr_t) noexcept : kind_(Kind::null) {}
    Value(bool b) noexcept : kind_(Kind::boolean) { bool_ = b; }
    template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I i)
    noexcept {
        if constexpr (std::is_signed_v<I>) {
            kind_ = Kind::int64;
            int_ = i;
        } else {
            kind_ = Kind::uint64;
            uint_ = i;
        }
    }
    Value(double d) noexcept : kind_(Kind::double_) { double_ = d; }
    Value(std::string s) noexcept : kind_(Kind::string) {
        new (&string_) std::string(std::move(s));
    }
    Value(std::string_view s) : Value(std::string(s)) {}
    Value(const char* s) : Value(std::string(s)) {}
    Value(Array a) noexcept : kind_(Kind::array) { new (&array_) Array(std::move(a)); }
    Value(Object o) noexcept : kind_(Kind::object) { new (&object_) Object(std::move(o)); }

    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value() { destroy(); }

    Kind kind() const noexcept { return kind_; }
    bool is_null() const noexcept { return kind_ == Kind::null; }
    bool is_bool() const noexcept { return kind_ == Kind::boolean; }
    bool is_int64() const noexcept { return kind_ == Kind::int64; }
    bool is_uint64() const noexcept { return kind_ == Kind::uint64; }
    bool is_double() const noexcept { return kind_ == Kind::double_; }
    bool is_number() const noexcept {
        return kind_ == Kind::int64 || kind_ == Kind::uint64 || kind_ == Kind::double_;
    }
    bool is_string() const noexcept { return kind_ == Kind::string; }
    bool is_array() const noexcept { return kind_ == Kind::array; }
    bool is_object() const noexcept { return kind_ == Kind::object; }

    // Unchecked accessors: the kind must match.
    bool as_bool() const noexcept { return bool_; }
    std::int64_t as_int64() const noexcept { return int_; }
    std::uint64_t as_uint64() const noexcept { return uint_; }
    double as_double() const noexcept { return double_; }
    const std::string& as_string() const noexcept { return string_; }
    std::string& as_string() noexcept { return string_; }
    const Array& as_array() const noexcept { return array_; }
    Array& as_array() noexcept { return array_; }
    const Object& as_object() const noexcept { return object_; }
    Object& as_object() noexcept { return object_; }

    // Checked accessors: nullptr when the kind differs.
    const std::string* if_string() const noexcept { return is_string() ? &string_ : nullptr; }
    const Array* if_array() const noexcept { return is_array() ? &array_ : nullptr; }
    const Object* if_object() const noexcept { return is_object() ? &object_ : nullptr; }

    // The last member with this key (the one a generic reader keeps), or nullptr when
    // this is not an object or has no such key.
    const Value* find(std::string_view key) const noexcept;
    Value* find(std::string_view key) noexcept;

    // Appends a member; on a value that is not an object it first becomes an empty object.
    Value& push_back(std::string key, Value value);

    // Order of the value among all values of the document it was parsed from (0 when
    // built in memory); lets a reader point at the place of a fault in the text.
    std::uint32_t source_index() const noexcept { return source_index_; }
    void set_source_index(std::uint32_t index) noexcept { source_index_ = index; }

    // Deep equality; numbers compare equal only within the same kind, members in order.
    friend bool operator==(const Value& a, const Value& b) noexcept;

  private:
    void destroy() noexcept;
    void copy_scalar(const Value& other) noexcept;
    void copy_from(const Value& other);
    void move_from(Value&& other) noexcept;

    Kind kind_;
    std::uint32_t source_index_ = 0;
    union {
        bool bool_;
        std::int64_t int_;
        std::uint64_t uint_;
        double double_;
        std::string string_;
        Array array_;
        Object object_;
    };
};

}  // namespace hw::json
