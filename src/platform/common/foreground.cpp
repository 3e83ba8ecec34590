#include "platform/common/foreground.hpp"

#include "platform/common/detect_rules.hpp"

namespace hw::detect {

std::optional<std::string> DescriptionCache::get(const std::string& path, const Reader& read) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(path);
    if (it == entries_.end()) it = entries_.emplace(path, read(path)).first;
    return it->second;
}

std::size_t DescriptionCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

ForegroundReport unknown_application(std::uint32_t pid) {
    return ForegroundReport{"unknown.exe", "Unknown app", pid};
}

std::optional<ForegroundReport> decide_foreground(std::uint32_t window_pid, std::uint32_t own_pid,
                                                  std::atomic<std::uint32_t>& last_pid,
                                                  DescriptionCache& cache,
                                                  const ForegroundLookups& lookups) {
    std::uint32_t pid = window_pid;
    std::optional<std::string> path = lookups.image_path(pid);
    if (path) {
        if (is_frame_host(exe_name(*path))) {
            const std::optional<std::uint32_t> child = frame_child_pid(lookups.child_window_pids(), pid);
            if (!child) return std::nullopt;
            pid = *child;
            path = lookups.image_path(pid);
        }
        // A child whose path is unknown skips the shell filter, like any unknown path.
        if (path && is_shell_process(exe_name(*path))) return std::nullopt;
    }

    // Only processes that pass the filters above count as "reported last".
    if (pid == own_pid || pid == 0 || pid == last_pid.load()) return std::nullopt;
    last_pid.store(pid);

    if (!path) return unknown_application(pid);
    const std::optional<std::string> description = cache.get(*path, lookups.file_description);
    return ForegroundReport{exe_name(*path), description ? *description : exe_stem(*path), pid};
}

std::optional<ForegroundReport> decide_unknown_process(std::atomic<std::uint32_t>& last_pid) {
    if (last_pid.exchange(kUnknownProcess) == kUnknownProcess) return std::nullopt;
    return unknown_application(0);
}

}  // namespace hw::detect
