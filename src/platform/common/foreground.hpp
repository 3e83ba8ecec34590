// The foreground path of the detectors: which process a window in front
// stands for, whether it is worth a report, and its executable and
// descriptive name. The platform supplies the lookups.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace hw::detect {

struct ForegroundReport {
    std::string exe;
    std::string name;
    std::uint32_t pid = 0;
    bool operator==(const ForegroundReport&) const = default;
};

// File descriptions by exact image path; each path is read once per run.
class DescriptionCache {
public:
    using Reader = std::function<std::optional<std::string>(const std::string& path)>;
    std::optional<std::string> get(const std::string& path, const Reader& read);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::optional<std::string>> entries_;
};

struct ForegroundLookups {
    // Full image path of a process; none when it cannot be opened or read.
    std::function<std::optional<std::string>(std::uint32_t pid)> image_path;
    // Pids of the front window's children and their descendants, in enumeration order.
    std::function<std::vector<std::uint32_t>()> child_window_pids;
    // The executable's file description; none without one.
    std::function<std::optional<std::string>(const std::string& path)> file_description;
};

// What a process that cannot be read is reported as.
ForegroundReport unknown_application(std::uint32_t pid);

// `last_pid` after a window whose process cannot be told at all; no real
// process has this id.
inline constexpr std::uint32_t kUnknownProcess = 0xFFFFFFFFu;

// Decides the report for a window of process `window_pid` coming to the
// front. `last_pid` is the process reported last and is updated here.
std::optional<ForegroundReport> decide_foreground(std::uint32_t window_pid, std::uint32_t own_pid,
                                                  std::atomic<std::uint32_t>& last_pid,
                                                  DescriptionCache& cache,
                                                  const ForegroundLookups& lookups);

// The report for a window whose process cannot be told (it names none, or one
// of another machine): an unknown application with process id 0, so friends
// stop seeing the previous one. Several such windows in a row report once.
std::optional<ForegroundReport> decide_unknown_process(std::atomic<std::uint32_t>& last_pid);

}  // namespace hw::detect
