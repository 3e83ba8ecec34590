/*
 * Specialises JsonCodec for each supported field type and walks Record<T>::fields at compile time
 * to read and write whole records. Nested codecs share one ReadContext, and the first false return
 * ends the walk. Targets are filled in place, so after a failed read they may be partly changed.
 * Writing has two routes, straight to compact text and through a json::Value tree, and both must
 * keep the same key order and leave out the same fields. The code uses names that record.hpp
 * declares before including it, so the place of that include matters.
 */
#pragma once
// The field-type readers and writers behind record.hpp; include record.hpp, not this file.

namespace hw {

namespace detail {

// Goes by size and sign, so different types of the same width share a label; whatever is not 1, 2
// or 4 bytes wide is named as 64-bit.
template <class I>
constexpr std::string_view integer_label() {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
        case 1:
            return s ? "i8" : "u8";
        case 2:
            return s ? "i16" : "u16";
        case 4:
            return s ? "i32" : "u32";
        default:
            return s ? "i64" : "u64";
    }
}

// Reads an integer of type I: integers only (no fraction, no exponent) within I's range.
template <class I>
bool read_integer(const json::Value& v, I& out, ReadContext& ctx) {
    if (v.is_int64()) {
        const std::int64_t i = v.as_int64();
        if constexpr (std::is_signed_v<I>) {
            if (i >= static_cast<std::int64_t>(std::numeric_limits<I>::min()) &&
                i <= static_cast<std::int64_t>(std::numeric_limits<I>::max())) {
                out = static_cast<I>(i);
                return true;
            }
        } else {
            // The sign is tested before the cast: for a 64-bit I, -1 would become
            // 18446744073709551615 and pass the upper limit. For uint32_t, 4294967295 is the last
            // value accepted.
            if (i >= 0 && static_cast<std::uint64_t>(i) <= std::numeric_limits<I>::max()) {
                out = static_cast<I>(i);
                return true;
            }
        }
        return ctx.fail(v, rejection::invalid_value("integer out of range", integer_label<I>()));
    }
    if (v.is_uint64()) {
        const std::uint64_t u = v.as_uint64();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
            out = static_cast<I>(u);
            return true;
        }
        return ctx.fail(v, rejection::invalid_value("integer out of range", integer_label<I>()));
    }
    return ctx.fail(v, rejection::invalid_type(v, integer_label<I>()));
}

// The index may be used only after a true result.
bool read_enum_index(const json::Value& v, std::span<const std::string_view> names,
                     std::string_view label, std::size_t& index, ReadContext& ctx);

// Adds no comma and does no escaping, so it fits a first member whose key needs none; the tag of a
// variant is written with it.
inline void append_key(std::string& out, std::string_view key) {
    out += '"';
    out += key;
    out += "\":";
}

// Zero for a record with an empty tuple, a case that the templates below have to handle as well.
template <class T>
inline constexpr std::size_t field_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

// Calls f with the i-th field description of T.
template <class T, class F>
bool with_field(std::size_t i, F&& f) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        bool result = false;
        (void)((i == I ? (result = f(std::get<I>(Record<T>::fields)), true) : false) || ...);
        return result;
    }
    (std::make_index_sequence<field_count<T>>{});
}

// Key names of T: index 2*i is field i's name, 2*i+1 its other name (empty when none).
template <class T>
constexpr auto key_names() {
    // Fields "code" and "message", the second also named "msg", give {"code", "", "message",
    // "msg"}; slot 3 then belongs to field 3 / 2 = 1.
    std::array<std::string_view, 2 * field_count<T>> names{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((names[2 * I] = std::get<I>(Record<T>::fields).name,
          names[2 * I + 1] = std::get<I>(Record<T>::fields).alias),
         ...);
    }
    (std::make_index_sequence<field_count<T>>{});
    return names;
}

// Built at compile time, once per record type, so matching a key only compares views.
template <class T>
inline constexpr auto record_keys = key_names<T>();

// The slot (2*field + alias) that key names, or -1.
template <class T>
int match_key(std::string_view key) {
    for (std::size_t s = 0; s < record_keys<T>.size(); ++s) {
        // Empty slots stand for "no other name" and must be skipped, or the JSON key "" would
        // match the first field without an alias.
        if (!record_keys<T>[s].empty() && record_keys<T>[s] == key) return static_cast<int>(s);
    }
    return -1;
}

// Fewest array elements the array form accepts: every field up to the last that has no
// default.
template <class T>
constexpr std::size_t min_elements() {
    // With the rules required, defaulted, required, defaulted, n goes 1, 1, 3, 3: the default in
    // the middle cannot be left out, as the array form has no way to skip an element.
    std::size_t n = 0;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((n = std::get<I>(Record<T>::fields).rule == FieldRule::defaulted ? n : I + 1), ...);
    }
    (std::make_index_sequence<field_count<T>>{});
    return n;
}

// i must be below field_count<T>; a larger one would give false with no fault recorded in ctx.
template <class T>
bool read_field(std::size_t i, const json::Value& v, T& out, ReadContext& ctx) {
    return with_field<T>(i, [&](const auto& f) {
        using M = typename std::remove_cvref_t<decltype(f)>::member_type;
        return JsonCodec<M>::read(v, out.*(f.member), ctx);
    });
}

// Works in up to three passes: in generic mode it first finds the last occurrence of each key,
// then it reads the members in stored order, and at the end it deals with the fields that were not
// met. v must be an object.
template <class T>
bool read_record_object(const json::Value& v, T& out, ReadContext& ctx) {
    constexpr std::size_t n = field_count<T>;
    // `seen` has one bit per field in 64 bits, and a shift by 64 or more would be undefined.
    static_assert(n <= 64, "a record has at most 64 fields");
    const json::Object& members = v.as_object();
    // In generic mode a key given again replaces the earlier value, so only its last
    // occurrence is read.
    std::array<std::size_t, 2 * n> last{};
    const bool generic = ctx.mode() == ReadMode::generic;
    if (generic) {
        for (std::size_t m = 0; m < members.size(); ++m) {
            const int slot = match_key<T>(members[m].first);
            // Stored as position plus one, so the zero start value means the key has not occurred;
            // the comparison below uses the same offset.
            if (slot >= 0) last[static_cast<std::size_t>(slot)] = m + 1;
        }
    }
    std::uint64_t seen = 0;
    for (std::size_t m = 0; m < members.size(); ++m) {
        const int slot = match_key<T>(members[m].first);
        // Unknown keys are passed over without a fault. Tagged variants depend on this, because
        // their tag is still among the members here.
        if (slot < 0) continue;
        // In {"id":1,"id":"b"} the 1 is not even checked for its type; only "b" is read.
        if (generic && last[static_cast<std::size_t>(slot)] != m + 1) continue;
        const std::size_t i = static_cast<std::size_t>(slot) / 2;
        // The bit belongs to the field, not to the slot, so a name and its alias in one object
        // clash in generic mode too, where each is the last of its own key. The rejection gives
        // the main name even if the alias came second.
        if (seen & (std::uint64_t{1} << i)) {
            return ctx.fail(members[m].second, rejection::duplicate_field(record_keys<T>[2 * i]));
        }
        seen |= std::uint64_t{1} << i;
        if (!read_field(i, members[m].second, out, ctx)) return false;
    }
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        [[maybe_unused]] auto check = [&](const auto& f, std::size_t i) {
            if (seen & (std::uint64_t{1} << i)) return true;
            using M = typename std::remove_cvref_t<decltype(f)>::member_type;
            if (f.rule == FieldRule::required) {
                return ctx.fail(v, rejection::missing_field(f.name));
            }
            // reset() exists only for optionals, so the branch has to be dropped at compile time
            // for other member types.
            if constexpr (is_optional_v<M>) {
                // An absent optional field is cleared, so a value from `initial` does not survive.
                // A defaulted one is left alone, even when its type is an optional.
                if (f.rule == FieldRule::optional) (out.*(f.member)).reset();
            }
            return true;
        };
        // Stops at the first missing required field in field order; for a record without fields
        // the empty fold is true.
        return (check(std::get<I>(Record<T>::fields), I) && ...);
    }
    (std::make_index_sequence<n>{});
}

// The array form: items are the field values in field order; `at` locates faults.
template <class T>
bool read_record_items(const json::Value& at, std::span<const json::Value> items, T& out,
                       ReadContext& ctx) {
    constexpr std::size_t n = field_count<T>;
    // User has three fields without defaults, so two elements are rejected as well as four.
    // Surplus elements are faults here, unlike unknown keys in the object form.
    if (items.size() < min_elements<T>() || items.size() > n) {
        return ctx.fail(at, rejection::invalid_length(items.size(), Record<T>::label, n));
    }
    // Fields beyond the last element are all defaulted, as the length test ensured, and keep their
    // start value.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!read_field(i, items[i], out, ctx)) return false;
    }
    return true;
}

template <class T>
bool read_record(const json::Value& v, T& out, ReadContext& ctx) {
    if (v.is_object()) return read_record_object(v, out, ctx);
    if (v.is_array()) return read_record_items(v, std::span(v.as_array()), out, ctx);
    return ctx.fail(v, rejection::invalid_type(v, Record<T>::label));
}

// `,"name":` of field I of T, made once at compile time; the write of a key is one append.
template <class T, std::size_t I>
struct KeyText {
    static constexpr std::string_view name = std::get<I>(Record<T>::fields).name;
    // The four extra characters are the comma, two quotes and the colon: "id" becomes the six
    // characters ,"id": with no terminating null. The name is copied as it is, hence the rule that
    // names need no escaping.
    static constexpr auto chars = [] {
        std::array<char, name.size() + 4> text{};
        text[0] = ',';
        text[1] = '"';
        for (std::size_t k = 0; k < name.size(); ++k) text[k + 2] = name[k];
        text[name.size() + 2] = '"';
        text[name.size() + 3] = ':';
        return text;
    }();
    // Both views point into the static array, so they stay valid for the whole run; `alone` starts
    // one character later to drop the comma.
    static constexpr std::string_view with_comma{chars.data(), chars.size()};
    static constexpr std::string_view alone{chars.data() + 1, chars.size() - 1};
};

// Writes the members of a record without braces; `first` tells whether no comma is due.
template <class T>
void write_record_members(std::string& out, const T& value, bool first) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        // The index is passed as a type so that J is a constant inside the lambda and can be a
        // template argument of KeyText.
        [[maybe_unused]] auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
            constexpr auto& fd = std::get<J>(Record<T>::fields);
            using M = typename std::remove_cvref_t<decltype(fd)>::member_type;
            const M& member = value.*(fd.member);
            if constexpr (is_optional_v<M>) {
                // Returns before `first` is cleared: if the leading field is left out, the next
                // one still gets no comma.
                if (fd.omit_when_none && !member) return;
            }
            out += first ? KeyText<T, J>::alone : KeyText<T, J>::with_comma;
            first = false;
            JsonCodec<M>::write(out, member);
        };
        (one(std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<field_count<T>>{});
}

// Appends to what members already holds, which lets a tagged variant put its tag in front. Keys
// are not compared with the existing ones.
template <class T>
void add_record_members(json::Object& members, const T& value) {
    std::apply(
        [&](const auto&... f) {
            [[maybe_unused]] auto one = [&](const auto& fd) {
                using M = typename std::remove_cvref_t<decltype(fd)>::member_type;
                const M& member = value.*(fd.member);
                if constexpr (is_optional_v<M>) {
                    // Must stay the same test as in write_record_members, or the compact text and
                    // the generic value would differ in their keys.
                    if (fd.omit_when_none && !member) return;
                }
                members.emplace_back(std::string(fd.name), JsonCodec<M>::to_value(member));
            };
            (one(f), ...);
        },
        Record<T>::fields);
}

template <class V>
struct variant_size_of;
template <class... A>
struct variant_size_of<std::variant<A...>> : std::integral_constant<std::size_t, sizeof...(A)> {};

// Finds the tag of a tagged variant in its object or array form and returns the index of the
// alternative it names.
bool read_tag(const json::Value& v, std::string_view label, std::string_view tag_key,
              std::span<const std::string_view> names, std::size_t& index, ReadContext& ctx);

}  // namespace detail

template <>
struct JsonCodec<bool> {
    static bool read(const json::Value& v, bool& out, ReadContext& ctx) {
        // Nothing is converted: 0, 1 and "true" are rejected.
        if (!v.is_bool()) return ctx.fail(v, rejection::invalid_type(v, "a boolean"));
        out = v.as_bool();
        return true;
    }
    static void write(std::string& out, bool b) { out += b ? "true" : "false"; }
    static json::Value to_value(bool b) { return json::Value(b); }
};

// bool is left to the codec above, and char has none, so a char field does not compile. signed
// char and unsigned char do count as integers here and are written as numbers.
template <class I>
requires(std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, char>) struct JsonCodec<I> {
    static bool read(const json::Value& v, I& out, ReadContext& ctx) {
        return detail::read_integer(v, out, ctx);
    }
    static void write(std::string& out, I i) {
        if constexpr (std::is_signed_v<I>) {
            json::append_int(out, i);
        } else {
            json::append_uint(out, i);
        }
    }
    static json::Value to_value(I i) {
        if constexpr (std::is_signed_v<I>) {
            return json::Value(static_cast<long long>(i));
        } else {
            return json::Value(static_cast<unsigned long long>(i));
        }
    }
};

template <>
struct JsonCodec<std::string> {
    static bool read(const json::Value& v, std::string& out, ReadContext& ctx) {
        if (!v.is_string()) return ctx.fail(v, rejection::invalid_type(v, "a string"));
        out = v.as_string();
        return true;
    }
    static void write(std::string& out, const std::string& s) { json::append_string(out, s); }
    static json::Value to_value(const std::string& s) { return json::Value(s); }
};

template <>
struct JsonCodec<json::Value> {
    static bool read(const json::Value& v, json::Value& out, ReadContext&) {
        // Takes every kind, so this read cannot fail. Within a std::optional, though, a null is
        // caught by the optional's codec and becomes none.
        out = v;
        return true;
    }
    static void write(std::string& out, const json::Value& v) { json::append_compact(out, v); }
    static json::Value to_value(const json::Value& v) { return v; }
};

template <class T>
struct JsonCodec<std::optional<T>> {
    static bool read(const json::Value& v, std::optional<T>& out, ReadContext& ctx) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        // A value already present is read over rather than replaced, so the defaulted fields of a
        // nested record keep what `initial` gave them. After a failed read the optional may hold a
        // half-filled value.
        if (!out) out.emplace();
        return JsonCodec<T>::read(v, *out, ctx);
    }
    static void write(std::string& out, const std::optional<T>& o) {
        if (o) {
            JsonCodec<T>::write(out, *o);
        } else {
            out += "null";
        }
    }
    static json::Value to_value(const std::optional<T>& o) {
        return o ? JsonCodec<T>::to_value(*o) : json::Value();
    }
};

template <class T>
struct JsonCodec<std::vector<T>> {
    static bool read(const json::Value& v, std::vector<T>& out, ReadContext& ctx) {
        if (!v.is_array()) return ctx.fail(v, rejection::invalid_type(v, "a sequence"));
        const json::Array& items = v.as_array();
        // Clearing first makes resize build every element anew; otherwise old elements would pass
        // their values on to defaulted fields whose keys are absent.
        out.clear();
        out.resize(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!JsonCodec<T>::read(items[i], out[i], ctx)) return false;
        }
        return true;
    }
    static void write(std::string& out, const std::vector<T>& items) {
        out += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) out += ',';
            JsonCodec<T>::write(out, items[i]);
        }
        out += ']';
    }
    static json::Value to_value(const std::vector<T>& items) {
        json::Array a;
        a.reserve(items.size());
        for (const T& item : items) a.push_back(JsonCodec<T>::to_value(item));
        return json::Value(std::move(a));
    }
};

// A map keeps the last value of a key given twice, in both modes; in direct mode every
// value must still fit, as each is read in turn.
template <class T>
struct JsonCodec<std::map<std::string, T>> {
    static bool read(const json::Value& v, std::map<std::string, T>& out, ReadContext& ctx) {
        if (!v.is_object()) return ctx.fail(v, rejection::invalid_type(v, "a map"));
        const json::Object& members = v.as_object();
        out.clear();
        if (ctx.mode() == ReadMode::generic) {
            // Going backwards meets the last occurrence first, and earlier ones are skipped
            // unread. {"a":"x","a":1} into a map of integers thus gives 1 here, whereas a direct
            // read fails on "x".
            for (auto it = members.rbegin(); it != members.rend(); ++it) {
                if (out.contains(it->first)) continue;
                T item{};
                if (!JsonCodec<T>::read(it->second, item, ctx)) return false;
                out.emplace(it->first, std::move(item));
            }
            return true;
        }
        for (const auto& [key, value] : members) {
            // Each value starts from T{}, so nothing carries over from an earlier occurrence of
            // the same key or from the map's former content.
            T item{};
            if (!JsonCodec<T>::read(value, item, ctx)) return false;
            // insert_or_assign makes the later value win; emplace would keep the first.
            out.insert_or_assign(key, std::move(item));
        }
        return true;
    }
    static void write(std::string& out, const std::map<std::string, T>& map) {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : map) {
            if (!first) out += ',';
            first = false;
            // Map keys are data and not names from a description, so they have to be escaped. They
            // come out in the map's ascending order, not in the order they were read.
            json::append_string(out, key);
            out += ':';
            JsonCodec<T>::write(out, value);
        }
        out += '}';
    }
    static json::Value to_value(const std::map<std::string, T>& map) {
        json::Object members;
        members.reserve(map.size());
        for (const auto& [key, value] : map)
            members.emplace_back(key, JsonCodec<T>::to_value(value));
        return json::Value(std::move(members));
    }
};

template <DescribedEnum E>
struct JsonCodec<E> {
    static bool read(const json::Value& v, E& out, ReadContext& ctx) {
        std::size_t index = 0;
        if (!detail::read_enum_index(v, EnumNames<E>::names, EnumNames<E>::label, index, ctx)) {
            return false;
        }
        // The index is below names.size(), and the cast is right only while the names stand in the
        // order of the enumerators. After a fault, out keeps its old value.
        out = static_cast<E>(index);
        return true;
    }
    // e must be a declared enumerator, as its number is used directly as an index into names. The
    // name is written without escaping.
    static void write(std::string& out, E e) {
        out += '"';
        out += enum_name(e);
        out += '"';
    }
    static json::Value to_value(E e) { return json::Value(enum_name(e)); }
};

template <DescribedRecord T>
struct JsonCodec<T> {
    static bool read(const json::Value& v, T& out, ReadContext& ctx) {
        return detail::read_record(v, out, ctx);
    }
    static void write(std::string& out, const T& value) {
        out += '{';
        // The braces are added here and not by the helper, because tagged variants use the same
        // helper after their tag.
        detail::write_record_members(out, value, true);
        out += '}';
    }
    static json::Value to_value(const T& value) {
        json::Object members;
        // Room for the most members possible; fields left out when none make the object shorter.
        members.reserve(detail::field_count<T>);
        detail::add_record_members(members, value);
        return json::Value(std::move(members));
    }
};

template <DescribedTagged T>
struct JsonCodec<T> {
    using variant_type = std::remove_cvref_t<decltype(std::declval<T&>().*(Tagged<T>::member))>;
    // Also fixes the range of indices that read_alternative tries.
    static constexpr std::size_t count = detail::variant_size_of<variant_type>::value;
    static_assert(count == Tagged<T>::names.size(), "one name per alternative");

    static bool read(const json::Value& v, T& out, ReadContext& ctx) {
        std::size_t index = 0;
        // The tag has to be found before anything else is read, since it decides which fields
        // apply and may stand after them in the object.
        if (!detail::read_tag(v, Tagged<T>::label, Tagged<T>::tag, Tagged<T>::names, index, ctx)) {
            return false;
        }
        return read_alternative(index, v, out.*(Tagged<T>::member), ctx,
                                std::make_index_sequence<count>{});
    }
    static void write(std::string& out, const T& value) {
        const variant_type& var = value.*(Tagged<T>::member);
        out += '{';
        detail::append_key(out, Tagged<T>::tag);
        out += '"';
        out += Tagged<T>::names[var.index()];
        out += '"';
        // false asks for a comma before the first field, as the tag is already written:
        // {"t":"error","code":"x"}. An alternative without fields adds nothing.
        std::visit([&](const auto& alt) { detail::write_record_members(out, alt, false); }, var);
        out += '}';
    }
    static json::Value to_value(const T& value) {
        const variant_type& var = value.*(Tagged<T>::member);
        json::Object members;
        // Added before the fields so that the tag is the first key, as in the text form.
        members.emplace_back(std::string(Tagged<T>::tag),
                             json::Value(Tagged<T>::names[var.index()]));
        std::visit([&](const auto& alt) { detail::add_record_members(members, alt); }, var);
        return json::Value(std::move(members));
    }

  private:
    // The same fold as in with_field: only the alternative at index is constructed and read, and
    // ok carries its result. read_tag gives an index below count, so one always matches.
    template <std::size_t... I>
    static bool read_alternative(std::size_t index, const json::Value& v, variant_type& out,
                                 ReadContext& ctx, std::index_sequence<I...>) {
        bool ok = false;
        (void)((index == I ? (ok = read_one<I>(v, out, ctx), true) : false) || ...);
        return ok;
    }
    template <std::size_t I>
    static bool read_one(const json::Value& v, variant_type& out, ReadContext& ctx) {
        using A = std::variant_alternative_t<I, variant_type>;
        // The alternative is built anew even if the variant already held the same type, so its
        // defaulted fields start from the struct's own initial values and not from `initial`.
        A& alt = out.template emplace<I>();
        // The tag itself is not a field of the alternative, so the object form skips it.
        if (v.is_object()) return detail::read_record_object(v, alt, ctx);
        // The array has at least one element, because read_tag took the tag from its front.
        // Dropping it lines the rest up with the fields, and a length fault counts the elements
        // without the tag.
        return detail::read_record_items(v, std::span(v.as_array()).subspan(1), alt, ctx);
    }
};

}  // namespace hw
