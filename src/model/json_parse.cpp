#include "model/json_parse.hpp"

#include "model/secret_wipe.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

namespace hw::json {
namespace {

namespace bj = boost::json;

// Whether a JSON number whose text is valid lies below 1 in magnitude: the decimal exponent
// of its first significant digit, plus its exponent, is negative. Asked only of numbers
// std::from_chars found out of range, to tell an underflow from an overflow.
bool below_one(std::string_view text) {
    const std::size_t e = text.find_first_of("eE");
    std::string_view mantissa = text.substr(0, e);
    if (!mantissa.empty() && mantissa.front() == '-') mantissa.remove_prefix(1);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = text.substr(e + 1);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
            digits.remove_prefix(1);
        }
        // The parser refuses exponents above 2^31 itself; saturate all the same.
        for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000'000LL);
        if (negative) exponent = -exponent;
    }
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_not_of("0.");
    if (first == std::string_view::npos) return true;
    const long long magnitude = first < point ? static_cast<long long>(point - first - 1)
                                              : -static_cast<long long>(first - point);
    return magnitude + exponent < 0;
}

// The double nearest to the number's text (std::from_chars rounds correctly; Boost 1.81's own
// conversion can be off by a few units in the last place). A value too small for a double
// reads as zero of its sign; none when it is too large.
std::optional<double> read_double(std::string_view text, double parser_value) {
    double d = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (end == text.data() + text.size()) {
        if (ec == std::errc{}) return d;
        if (ec == std::errc::result_out_of_range) {
            if (below_one(text)) return text.front() == '-' ? -0.0 : 0.0;
            return std::nullopt;
        }
    }
    // The parser has checked the grammar, so from_chars takes every number it hands over;
    // should they ever disagree, keep the parser's value.
    if (std::isfinite(parser_value)) return parser_value;
    return std::nullopt;
}

// Builds the tree from the parser's events. Finished values wait on a stack until their
// container ends; keys wait on a stack of their own.
class TreeBuilder {
  public:
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

    Value take_result() { return std::move(values_.back()); }
    bool too_many_values() const { return too_many_; }

    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }

    bool on_array_begin(bj::error_code& ec) {
        if (!take_one(ec)) return false;
        open_.push_back(count_);
        return true;
    }
    bool on_array_end(std::size_t n, bj::error_code&) {
        if (n == values_.size()) {  // the outermost array: its items are the whole stack
            Array items = std::move(values_);
            values_ = {};
            push_container(Value(std::move(items)));
            return true;
        }
        Array items;
        items.reserve(n);
        auto first = values_.end() - static_cast<std::ptrdiff_t>(n);
        for (auto it = first; it != values_.end(); ++it) items.push_back(std::move(*it));
        values_.erase(first, values_.end());
        push_container(Value(std::move(items)));
        return true;
    }
    bool on_object_begin(bj::error_code& ec) {
        if (!take_one(ec)) return false;
        open_.push_back(count_);
        return true;
    }
    bool on_object_end(std::size_t n, bj::error_code&) {
        Object members;
        members.reserve(n);
        auto first = values_.end() - static_cast<std::ptrdiff_t>(n);
        auto key = keys_.end() - static_cast<std::ptrdiff_t>(n);
        for (auto it = first; it != values_.end(); ++it, ++key) {
            members.emplace_back(std::move(*key), std::move(*it));
        }
        values_.erase(first, values_.end());
        keys_.erase(keys_.end() - static_cast<std::ptrdiff_t>(n), keys_.end());
        push_container(Value(std::move(members)));
        return true;
    }
    bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
        part_.append(s.data(), s.size());
        return true;
    }
    bool on_string(bj::string_view s, std::size_t, bj::error_code& ec) {
        if (part_.empty()) return push(ec, Value(std::string(s.data(), s.size())));
        part_.append(s.data(), s.size());
        const bool pushed = push(ec, Value(std::string(part_.data(), part_.size())));
        part_.clear();
        return pushed;
    }
    bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
        part_.append(s.data(), s.size());
        return true;
    }
    bool on_key(bj::string_view s, std::size_t, bj::error_code& ec) {
        if (++keys_seen_ + count_ > max_values) return refuse(ec);
        if (part_.empty()) {
            keys_.emplace_back(s.data(), s.size());
        } else {
            part_.append(s.data(), s.size());
            keys_.emplace_back(part_.data(), part_.size());
            part_.clear();
        }
        return true;
    }
    // A number split across the parser's buffers arrives in parts; its text is kept whole
    // for the double conversion.
    bool on_number_part(bj::string_view s, bj::error_code&) {
        number_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, bj::string_view, bj::error_code& ec) {
        number_.clear();
        return push(ec, Value(static_cast<long long>(i)));
    }
    bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code& ec) {
        number_.clear();
        return push(ec, Value(static_cast<unsigned long long>(u)));
    }
    bool on_double(double d, bj::string_view s, bj::error_code& ec) {
        std::string_view text(s.data(), s.size());
        if (!number_.empty()) {
            number_.append(text);
            text = number_;
        }
        const std::optional<double> value = read_double(text, d);
        number_.clear();
        // 1e400 and the like have no double; refuse them rather than keep an infinity.
        if (!value) {
            ec = bj::error::exponent_overflow;
            return false;
        }
        return push(ec, Value(*value));
    }
    bool on_bool(bool b, bj::error_code& ec) { return push(ec, Value(b)); }
    bool on_null(bj::error_code& ec) { return push(ec, Value()); }
    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }

  private:
    bool take_one(bj::error_code& ec) {
        if (count_ + keys_seen_ >= max_values) return refuse(ec);
        ++count_;
        return true;
    }
    bool refuse(bj::error_code& ec) {
        too_many_ = true;
        ec = bj::error::too_deep;  // the handler's own reason is read from too_many_values()
        return false;
    }
    bool push(bj::error_code& ec, Value v) {
        if (!take_one(ec)) return false;
        v.set_source_index(count_);
        values_.push_back(std::move(v));
        return true;
    }
    void push_container(Value v) {
        v.set_source_index(open_.back());
        open_.pop_back();
        values_.push_back(std::move(v));
    }

    std::vector<Value> values_;
    std::vector<std::string> keys_;
    std::vector<std::uint32_t> open_;
    // The pieces of a string split by escapes; it may be a secret's, so its old blocks
    // are wiped as it grows.
    std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> part_;
    std::string number_;
    std::uint32_t count_ = 0;      // values begun so far
    std::size_t keys_seen_ = 0;
    bool too_many_ = false;
};

TextPosition position_at(std::string_view text, std::size_t offset) {
    TextPosition pos{1, 1};
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++pos.line;
            pos.column = 1;
        } else {
            ++pos.column;
        }
    }
    return pos;
}

std::string describe(const bj::error_code& ec) {
    if (ec == bj::error::extra_data) return "trailing characters";
    if (ec == bj::error::incomplete) return "unexpected end of text";
    if (ec == bj::error::too_deep) return "recursion limit exceeded";
    if (ec == bj::error::exponent_overflow) return "number out of range";
    return ec.message();
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::expected<Value, std::string> parse(std::string_view text) {
    bj::parse_options options;
    options.max_depth = max_depth;
    options.allow_comments = false;
    options.allow_trailing_commas = false;
    options.allow_invalid_utf8 = false;
    bj::basic_parser<TreeBuilder> parser(options);
    bj::error_code ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    std::size_t fault_at = used;
    if (!ec && used < text.size()) {
        // The parser stops after the value; anything but blanks after it is a second value.
        std::size_t i = used;
        while (i < text.size() && is_blank(text[i])) ++i;
        if (i < text.size()) {
            ec = bj::error::extra_data;
            fault_at = i;
        }
    }
    if (ec) {
        const TextPosition pos = position_at(text, fault_at);
        const std::string reason =
            parser.handler().too_many_values() ? "too many values" : describe(ec);
        return std::unexpected(reason + " at line " + std::to_string(pos.line) + " column " +
                               std::to_string(pos.column));
    }
    return parser.handler().take_result();
}

}  // namespace hw::json
