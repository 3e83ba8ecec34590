/*
 * Decides through a file lock whether a launch becomes the running instance or passes its
 * arguments to the one already there. claim_instance makes the folder private, then loops: with
 * the lock it binds the socket and returns both descriptors open, without it it tries hand_over.
 * The lock has to come before the socket, since listen_at deletes whatever lies at the socket's
 * path. hand_over_line and parse_hand_over are the two ends of one message format and must change
 * together.
 */
#include "host/gtk/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "model/json_parse.hpp"
#include "model/json_write.hpp"

namespace hw::gtk {

namespace {

std::string system_error(std::string_view what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

std::optional<std::string> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;
    return std::string(value);
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The terminating zero must fit too: with Linux's 108-byte sun_path a path of 107 bytes passes
    // and one of 108 is refused.
    if (text.size() >= sizeof address.sun_path)
        return std::unexpected("the socket path is too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Call only while holding the instance lock: the unlink would otherwise cut a live instance off
// from later launches. The returned descriptor belongs to the caller.
std::expected<int, std::string> listen_at(const std::filesystem::path& path) {
    auto address = socket_address(path);
    if (!address) return std::unexpected(address.error());
    ::unlink(path.c_str());  // a socket left by an instance that was killed
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(system_error("socket", errno));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(fd, 8) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(system_error("cannot listen on " + path.string(), error));
    }
    return fd;
}

// Connects and hands over; false when nobody listens (yet).
std::expected<bool, std::string> hand_over(const std::filesystem::path& path,
                                           const SecondInstance& launch) {
    auto address = socket_address(path);
    if (!address) return std::unexpected(address.error());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(system_error("socket", errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        ::close(fd);
        // Not an error: the lock holder may not have bound its socket yet, so claim_instance
        // sleeps and tries again.
        return false;
    }
    if (!peer_is_same_user(fd)) {
        ::close(fd);
        return std::unexpected("the running instance's socket belongs to another user");
    }
    const std::string line = hand_over_line(launch) + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        // A stream socket may take only part of the line, hence the offset. MSG_NOSIGNAL turns a
        // vanished peer into an error return instead of a SIGPIPE that would end this process.
        const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    // The running instance answers from its main loop; a loop that does not answer
    // within seconds is hung, and this launch then gives up.
    std::string reply;
    // The deadline is fixed once and the time left is recomputed each round, so a reply that
    // trickles in or an interrupted poll does not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (reply.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The newline is part of the match: a bare "ok" cut short by the peer closing counts as a
    // refusal.
    if (reply.rfind("ok\n", 0) != 0)
        return std::unexpected(std::string("the running instance did not take the hand-over"));
    return true;
}

}  // namespace

std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir.parent_path(), error);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(system_error("cannot create " + dir.string(), errno));
    struct stat info {};
    // lstat does not follow a symbolic link, so a link at this path fails the folder test even
    // when it points to a folder of this user.
    if (::lstat(dir.c_str(), &info) != 0)
        return std::unexpected(system_error("cannot read " + dir.string(), errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return std::unexpected(dir.string() + " is not a folder of this user");
    // An existing folder with mode 0755 gives 0755 & 0077 = 0055, so it is narrowed to 0700; one
    // already at 0700 is left alone.
    if ((info.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return std::unexpected(system_error("cannot make " + dir.string() + " private", errno));
    return {};
}

// `identifier` must be relative: joining an absolute path with operator/ would drop the base
// folder.
std::expected<std::filesystem::path, std::string> instance_dir(std::string_view identifier) {
    if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) return std::filesystem::path(*runtime) / identifier;
    if (auto cache = absolute_env("XDG_CACHE_HOME")) return std::filesystem::path(*cache) / identifier;
    if (auto home = absolute_env("HOME"))
        return std::filesystem::path(*home) / ".cache" / identifier;
    return std::unexpected(std::string("no runtime folder: $XDG_RUNTIME_DIR and $HOME are unset"));
}

std::string hand_over_line(const SecondInstance& launch) {
    json::Array args;
    for (const auto& arg : launch.args) args.emplace_back(arg);
    json::Object object;
    object.emplace_back("args", json::Value(std::move(args)));
    object.emplace_back("cwd", json::Value(launch.cwd));
    if (!launch.startup_id.empty()) object.emplace_back("startupId", json::Value(launch.startup_id));
    return json::write_compact(json::Value(std::move(object)));
}

// All or nothing: one argument that is not a text, or a startupId that is null, rejects the whole
// line. Members with other names are ignored.
std::optional<SecondInstance> parse_hand_over(std::string_view line) {
    auto value = json::parse(line);
    if (!value || !value->is_object()) return std::nullopt;
    const json::Value* args = value->find("args");
    const json::Value* cwd = value->find("cwd");
    if (!args || !args->is_array() || !cwd || !cwd->is_string()) return std::nullopt;
    const json::Value* startup_id = value->find("startupId");
    if (startup_id && !startup_id->is_string()) return std::nullopt;
    SecondInstance launch{.args = {}, .cwd = cwd->as_string(),
                          .startup_id = startup_id ? startup_id->as_string() : std::string()};
    for (const auto& arg : args->as_array()) {
        if (!arg.is_string()) return std::nullopt;
        launch.args.push_back(arg.as_string());
    }
    return launch;
}

// The kernel supplies these credentials, so the peer cannot state them itself; a failed query
// counts as a different user.
bool peer_is_same_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == ::getuid();
}

std::expected<std::variant<InstanceClaim, HandedOver>, std::string> claim_instance(
    const std::filesystem::path& dir, const SecondInstance& launch) {
    if (auto made = make_private_dir(dir); !made) return std::unexpected(made.error());
    const auto lock_path = dir / "instance.lock";
    const auto socket_path = dir / "instance.sock";

    // O_CLOEXEC keeps programs started later from inheriting the descriptor and holding the lock
    // after this process ends. O_NOFOLLOW refuses a symbolic link in the lock file's place.
    const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return std::unexpected(system_error("cannot open " + lock_path.string(), errno));

    // The instance may hold the lock a moment before it listens: try for a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        // Non-blocking, so a taken lock leads on to the hand-over. Trying again each round also
        // lets this launch become the instance when the holder exits meanwhile.
        if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
            auto listening = listen_at(socket_path);
            if (!listening) {
                ::close(lock_fd);
                return std::unexpected(listening.error());
            }
            return InstanceClaim{lock_fd, *listening};
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const int error = errno;
            ::close(lock_fd);
            return std::unexpected(system_error("cannot lock " + lock_path.string(), error));
        }
        // An error or a completed hand-over ends the loop; false goes on to the deadline check.
        // That check runs only between attempts, so one waiting for its reply can outlast the
        // three seconds.
        auto handed = hand_over(socket_path, launch);
        if (!handed || *handed) {
            ::close(lock_fd);
            if (!handed) return std::unexpected(handed.error());
            return HandedOver{};
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::close(lock_fd);
            return std::unexpected(std::string("another instance holds the lock but does not answer"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace hw::gtk
