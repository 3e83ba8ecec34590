#include "core/friend_status.hpp"

#include <algorithm>

#include "core/saturating.hpp"

namespace hw {

namespace {

constexpr std::uint64_t MINUTE_MS = 60'000;
constexpr std::uint64_t HOUR_MS = 3'600'000;
constexpr std::uint64_t DAY_MS = 86'400'000;

std::uint64_t elapsed(std::int64_t since, std::uint64_t now_ms) {
    return sat::sub(now_ms, static_cast<std::uint64_t>(std::max<std::int64_t>(since, 0)));
}

}  // namespace

std::string short_duration(std::uint64_t ms) {
    if (ms < MINUTE_MS) return "<1m";
    if (ms < HOUR_MS) return std::to_string(ms / MINUTE_MS) + "m";
    if (ms < DAY_MS) return std::to_string(ms / HOUR_MS) + "h";
    return std::to_string(ms / DAY_MS) + "d";
}

std::string friend_status_text(const PresenceView& p, std::uint64_t now_ms) {
    switch (p.state) {
        case PresenceStatus::online: {
            if (!p.app) return "Online";
            if (!p.appSince) return *p.app;
            const std::string d = short_duration(elapsed(*p.appSince, now_ms));
            if (d == "<1m") return *p.app;
            return *p.app + " \u00B7 " + d;
        }
        case PresenceStatus::idle:
            if (!p.idleSince) return "Idle";
            return "Idle " + short_duration(elapsed(*p.idleSince, now_ms));
        case PresenceStatus::offline:
            break;
    }
    if (!p.lastSeen) return "Offline";
    const std::uint64_t e = elapsed(*p.lastSeen, now_ms);
    if (e < MINUTE_MS) return "just now";
    return short_duration(e) + " ago";
}

}  // namespace hw
