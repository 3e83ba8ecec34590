#include "store/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

namespace hw {

namespace {

std::atomic<detail::BeforeRenameHook> before_rename_hook{nullptr};

IoError last_error() {
    return IoError::from_code(std::error_code(errno, std::system_category()));
}

// One mutex per target path for the life of the process: the program writes only a couple
// of files, so the table stays tiny.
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

IoResult write_temporary(const std::filesystem::path& temporary, std::string_view bytes) {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(last_error());
    IoResult result = write_all(fd, bytes);
    if (result && ::fsync(fd) != 0) result = std::unexpected(last_error());
    if (::close(fd) != 0 && result) result = std::unexpected(last_error());
    return result;
}

}  // namespace

namespace detail {
void set_before_rename_hook(BeforeRenameHook hook) {
    before_rename_hook.store(hook);
}
}  // namespace detail

IoResult write_atomic(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path temporary = path;
    temporary.replace_extension("tmp");
    const std::lock_guard guard(lock_for(path));

    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    if (IoResult written = write_temporary(temporary, bytes); !written) return written;
    if (const auto hook = before_rename_hook.load()) hook(temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return std::unexpected(last_error());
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
