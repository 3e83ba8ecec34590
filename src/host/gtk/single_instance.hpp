// One instance per user session: the first launch holds a lock on a file and
// listens on a Unix socket beside it, in a private folder of the user's runtime
// folder; a later launch finds the lock taken, hands its arguments and working
// directory over the socket as one JSON line and waits for "ok". The lock dies
// with its process, so a socket left by a killed instance is replaced.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/desktop.hpp"

namespace hw::gtk {

// $XDG_RUNTIME_DIR (absolute), else $XDG_CACHE_HOME, else ~/.cache, joined with `identifier`.
std::expected<std::filesystem::path, std::string> instance_dir(std::string_view identifier);

// Creates `dir` (mode 0700) or checks the one there: it must be a folder of
// this user, and is made private. Another user's folder could hold a socket
// that receives our hand-over, a lock that keeps us from starting, or pictures
// that stand in for ours.
std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir);

// This process is the instance: the lock and the listening socket stay open.
struct InstanceClaim {
    int lock_fd = -1;
    int listen_fd = -1;
};
struct HandedOver {};

std::expected<std::variant<InstanceClaim, HandedOver>, std::string> claim_instance(
    const std::filesystem::path& dir, const SecondInstance& launch);

// Reads a hand-over line; none when it is not one.
std::optional<SecondInstance> parse_hand_over(std::string_view line);
std::string hand_over_line(const SecondInstance& launch);

// Whether the peer of a connected Unix socket runs as this user.
bool peer_is_same_user(int fd);

}  // namespace hw::gtk
