#include "store/atomic_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace hw {

namespace {

constexpr mode_t private_file_mode = 0600;
constexpr mode_t private_folder_mode = 0700;
// "<name>." + six characters of mkostemps + ".tmp"
constexpr std::string_view temporary_suffix = ".tmp";
constexpr std::size_t unique_part_size = 6;

std::atomic<detail::BeforeRenameHook> before_rename_hook{nullptr};

IoError last_error() {
    return IoError::from_code(std::error_code(errno, std::system_category()));
}

// One mutex per target path for the life of the process: the program writes only a couple
// of files, so the table stays tiny. Threads wait here rather than in flock.
std::mutex& lock_for(const std::filesystem::path& path) {
    static std::mutex table_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> table;
    std::error_code ec;
    std::filesystem::path key = std::filesystem::absolute(path, ec);
    if (ec) key = path;
    const std::lock_guard guard(table_mutex);
    auto& slot = table[key.lexically_normal().string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

class Descriptor {
  public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }

  private:
    int fd_;
};

// An exclusive flock on "<path>.lock", held while the descriptor lives. The lock file is
// never removed (removing it would let two writers lock two different files); a writer
// that dies loses its lock with its process, so a leftover lock file blocks nobody.
std::expected<Descriptor, IoError> lock_across_processes(const std::filesystem::path& path) {
    const std::string lock_path = path.native() + ".lock";
    Descriptor lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, private_file_mode));
    if (lock.get() < 0) return std::unexpected(last_error());
    // As for the files themselves: the umask must not leave it unopenable for writing.
    (void)::fchmod(lock.get(), private_file_mode);
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(last_error());
    }
    return lock;
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

bool is_temporary_of(std::string_view entry, std::string_view target) {
    if (entry.size() != target.size() + 1 + unique_part_size + temporary_suffix.size()) {
        return false;
    }
    if (!entry.starts_with(target) || entry[target.size()] != '.' ||
        !entry.ends_with(temporary_suffix)) {
        return false;
    }
    const std::string_view unique = entry.substr(target.size() + 1, unique_part_size);
    return std::all_of(unique.begin(), unique.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Under the lock no other writer of this path is between creating its temporary file and
// renaming it, so every temporary file of the path is a leftover: of a writer that crashed
// or failed, or the shared "<stem>.tmp" of earlier versions. Failures are ignored.
void remove_leftover_temporaries(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::path shared = path;
    shared.replace_extension("tmp");
    std::filesystem::remove(shared, ignored);

    const std::string target = path.filename().native();
    std::vector<std::filesystem::path> leftovers;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder_of(path), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (is_temporary_of(it->path().filename().native(), target)) {
            leftovers.push_back(it->path());
        }
    }
    for (const auto& leftover : leftovers) std::filesystem::remove(leftover, ignored);
}

IoResult write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Creates a temporary file of this writer's own, writes the bytes and flushes them. On a
// failure the file stays behind for the next writer to remove.
std::expected<std::filesystem::path, IoError> write_temporary(const std::filesystem::path& path,
                                                              std::string_view bytes) {
    std::string name = path.native() + "." + std::string(unique_part_size, 'X') +
                       std::string(temporary_suffix);
    const int fd = ::mkostemps(name.data(), static_cast<int>(temporary_suffix.size()), O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    // mkostemps's mode is narrowed by the umask; the file is the owner's alone, exactly.
    IoResult result;
    if (::fchmod(fd, private_file_mode) != 0) result = std::unexpected(last_error());
    if (result) result = write_all(fd, bytes);
    if (result && ::fsync(fd) != 0) result = std::unexpected(last_error());
    if (::close(fd) != 0 && result) result = std::unexpected(last_error());
    if (!result) return std::unexpected(std::move(result.error()));
    return std::filesystem::path(std::move(name));
}

// Makes the rename itself durable. A file system that cannot sync a folder says EINVAL;
// there is nothing more to do then.
IoResult sync_folder(const std::filesystem::path& folder) {
    const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(last_error());
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return std::unexpected(last_error());
    return {};
}

}  // namespace

namespace detail {
void set_before_rename_hook(BeforeRenameHook hook) {
    before_rename_hook.store(hook);
}
}  // namespace detail

IoResult write_atomic(const std::filesystem::path& path, std::string_view bytes) {
    const std::lock_guard guard(lock_for(path));
    auto lock = lock_across_processes(path);
    if (!lock) return std::unexpected(std::move(lock.error()));

    remove_leftover_temporaries(path);
    auto temporary = write_temporary(path, bytes);
    if (!temporary) return std::unexpected(std::move(temporary.error()));
    if (const auto hook = before_rename_hook.load()) hook(*temporary);
    if (::rename(temporary->c_str(), path.c_str()) != 0) return std::unexpected(last_error());
    return sync_folder(folder_of(path));
}

IoResult create_private_folders(const std::filesystem::path& folder) {
    // The missing folders, innermost first.
    std::vector<std::filesystem::path> missing;
    std::filesystem::path at = folder.has_filename() ? folder : folder.parent_path();
    while (!at.empty()) {
        std::error_code ec;
        const auto status = std::filesystem::status(at, ec);
        if (status.type() == std::filesystem::file_type::directory) break;
        if (status.type() != std::filesystem::file_type::not_found) {
            if (ec) return std::unexpected(IoError::from_code(ec));
            return std::unexpected(
                IoError::from_code(std::make_error_code(std::errc::not_a_directory)));
        }
        missing.push_back(at);
        if (!at.has_relative_path()) break;
        at = at.parent_path();
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), private_folder_mode) != 0) {
            // Made meanwhile by another writer: take it as it is.
            std::error_code ignored;
            if (errno == EEXIST && std::filesystem::is_directory(*it, ignored)) continue;
            return std::unexpected(last_error());
        }
        // mkdir's mode is narrowed by the umask; set it exactly.
        if (::chmod(it->c_str(), private_folder_mode) != 0) return std::unexpected(last_error());
    }
    return {};
}

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            IoError error = last_error();
            ::close(fd);
            return std::unexpected(std::move(error));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

}  // namespace hw
