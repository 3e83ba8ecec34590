#include "core/friend_status.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "core/saturating.hpp"

namespace hw {

namespace {

constexpr std::uint64_t MINUTE_MS = 60'000;
constexpr std::uint64_t HOUR_MS = 3'600'000;
constexpr std::uint64_t DAY_MS = 86'400'000;

std::uint64_t elapsed(std::int64_t since, std::uint64_t now_ms) {
    return sat::sub(now_ms, static_cast<std::uint64_t>(std::max<std::int64_t>(since, 0)));
}

void append_short_duration(std::string& out, std::uint64_t ms) {
    if (ms < MINUTE_MS) {
        out += "<1m";
        return;
    }
    std::uint64_t count = ms / DAY_MS;
    char unit = 'd';
    if (ms < HOUR_MS) {
        count = ms / MINUTE_MS;
        unit = 'm';
    } else if (ms < DAY_MS) {
        count = ms / HOUR_MS;
        unit = 'h';
    }
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits - 1, count).ptr;
    *end++ = unit;
    out.append(digits, end);
}

}  // namespace

std::string short_duration(std::uint64_t ms) {
    std::string text;
    append_short_duration(text, ms);
    return text;
}

std::string friend_status_text(const PresenceView& p, std::uint64_t now_ms) {
    std::string text;
    append_friend_status_text(text, p, now_ms);
    return text;
}

void append_friend_status_text(std::string& out, const PresenceView& p, std::uint64_t now_ms) {
    switch (p.state) {
        case PresenceStatus::online:
            if (!p.app) {
                out += "Online";
                return;
            }
            out += *p.app;
            // Under a minute the application stands alone.
            if (p.appSince) {
                const std::uint64_t e = elapsed(*p.appSince, now_ms);
                if (e >= MINUTE_MS) {
                    out += " \u00B7 ";
                    append_short_duration(out, e);
                }
            }
            return;
        case PresenceStatus::idle:
            out += "Idle";
            if (p.idleSince) {
                out += ' ';
                append_short_duration(out, elapsed(*p.idleSince, now_ms));
            }
            return;
        case PresenceStatus::offline:
            break;
    }
    if (!p.lastSeen) {
        out += "Offline";
        return;
    }
    const std::uint64_t e = elapsed(*p.lastSeen, now_ms);
    if (e < MINUTE_MS) {
        out += "just now";
        return;
    }
    append_short_duration(out, e);
    out += " ago";
}

}  // namespace hw
