#include "store/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "model/json_parse.hpp"
#include "temp_dir.hpp"

namespace hw {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// Names in the folder that end in ".tmp", sorted.
std::vector<std::string> temporaries(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".tmp")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sets the umask for one test and puts the old one back.
class Umask {
  public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

  private:
    mode_t old_;
};

TEST(WriteAtomic, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    TempDir dir;
    write_bytes(dir / "settings.json", "old");
    ASSERT_TRUE(write_atomic(dir / "settings.json", "new content"));
    EXPECT_EQ(read_bytes(dir / "settings.json"), "new content");
    EXPECT_TRUE(temporaries(dir).empty());
}

// Leftovers of crashed or failed writers: the shared name of earlier versions and the
// writer's own names. Another file's temporary files and other names stay.
TEST(WriteAtomic, RemovesLeftoverTemporaryFilesOfThatFileOnly) {
    TempDir dir;
    for (const char* name : {"session.tmp", "session.json.aB3xZ9.tmp", "session.json.000000.tmp",
                             "settings.json.aB3xZ9.tmp", "session.json.notes.tmp",
                             "session.json.lock"}) {
        write_bytes(dir / name, "half-written leftover of an interrupted save");
    }
    ASSERT_TRUE(write_atomic(dir / "session.json", "{}"));
    EXPECT_EQ(read_bytes(dir / "session.json"), "{}");
    EXPECT_EQ(temporaries(dir),
              (std::vector<std::string>{"session.json.notes.tmp", "settings.json.aB3xZ9.tmp"}));
}

TEST(WriteAtomic, MissingFolderIsAnErrorWithTheSystemText) {
    TempDir dir;
    auto result = write_atomic(dir / "absent" / "settings.json", "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(result.error().message.empty());
}

TEST(WriteAtomic, FailedRenameKeepsTheOldTargetAndTheTemporaryFile) {
    TempDir dir;
    // A non-empty directory cannot be replaced by a file.
    std::filesystem::create_directories(dir / "settings.json" / "inside");
    auto result = write_atomic(dir / "settings.json", "new");
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "settings.json" / "inside"));
    const auto left = temporaries(dir);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(read_bytes(dir / left[0]), "new");

    // The next save, once it can, clears the leftover.
    std::filesystem::remove_all(dir / "settings.json");
    ASSERT_TRUE(write_atomic(dir / "settings.json", "later"));
    EXPECT_TRUE(temporaries(dir).empty());
}

TEST(WriteAtomic, ReadFileGivesTheBytesOrTheSystemError) {
    TempDir dir;
    const std::string bytes("a\0b\r\n\xFF", 6);
    write_bytes(dir / "f.json", bytes);
    EXPECT_EQ(read_file(dir / "f.json").value(), bytes);
    auto missing = read_file(dir / "none.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
    auto directory = read_file(dir.path());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().code, std::errc::is_a_directory);
}

void end_process_before_rename(const std::filesystem::path&) {
    std::_Exit(3);
}

// The child is forked from this process ("fast" death-test style), so it writes into the
// same folder.
TEST(WriteAtomicDeathTest, CrashBeforeTheRenameLeavesTheOldFileWhole) {
    TempDir dir;
    const std::string old_content = "{\n  \"paused\": true\n}";
    write_bytes(dir / "settings.json", old_content);
    const std::string new_content(256 * 1024, 'n');
    EXPECT_EXIT(
        {
            detail::set_before_rename_hook(&end_process_before_rename);
            (void)write_atomic(dir / "settings.json", new_content);
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(read_bytes(dir / "settings.json"), old_content);
    // The crashed save got as far as a complete temporary file, and died holding the lock;
    // the next save is not held up by either and removes the leftover.
    const auto left = temporaries(dir);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(read_bytes(dir / left[0]) == new_content);
    ASSERT_TRUE(write_atomic(dir / "settings.json", "next"));
    EXPECT_EQ(read_bytes(dir / "settings.json"), "next");
    EXPECT_TRUE(temporaries(dir).empty());
}

// Two writers of one file share its temporary name; without turns one writer's rename can
// publish the other's half-written bytes.
TEST(WriteAtomic, ConcurrentWritersOfOnePathNeverPublishMixedBytes) {
    TempDir dir;
    const auto target = dir / "settings.json";
    const std::string a(512 * 1024, 'a');
    const std::string b(768 * 1024, 'b');
    ASSERT_TRUE(write_atomic(target, a));

    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::atomic<int> torn{0};
    auto writer = [&](const std::string& content) {
        for (int i = 0; i < 60; ++i) {
            if (!write_atomic(target, content)) ++failures;
        }
    };
    std::thread reader([&] {
        while (!done.load()) {
            auto seen = read_file(target);
            if (!seen || (*seen != a && *seen != b)) ++torn;
        }
    });
    std::thread first(writer, std::cref(a));
    std::thread second(writer, std::cref(b));
    first.join();
    second.join();
    done = true;
    reader.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    const std::string final_content = read_bytes(target);
    EXPECT_TRUE(final_content == a || final_content == b);
}

// A text that parses only when read whole; each writer's own, of its own length.
std::string json_of(int writer, int round) {
    return "{\"writer\":" + std::to_string(writer) + ",\"round\":" + std::to_string(round) +
           ",\"pad\":\"" + std::string(1000 + 3000 * writer + round % 7, 'p') + "\"}";
}

// Several programs saving one file, each from two threads, while this one reads it: every
// read must parse. With a temporary name shared between processes, one process publishes or
// deletes another's half-written file.
TEST(WriteAtomic, ProcessesAndThreadsSavingOneFileNeverTearIt) {
    TempDir dir;
    const auto target = dir / "settings.json";
    ASSERT_TRUE(write_atomic(target, json_of(9, 0)));
    constexpr int processes = 4;
    constexpr int threads_per_process = 2;
    constexpr int max_rounds = 150;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);

    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::atomic<int> failures{0};
            std::vector<std::thread> writers;
            for (int t = 0; t < threads_per_process; ++t) {
                writers.emplace_back([&, writer = p * threads_per_process + t] {
                    for (int round = 0;
                         round < max_rounds && std::chrono::steady_clock::now() < deadline;
                         ++round) {
                        if (!write_atomic(target, json_of(writer, round))) ++failures;
                    }
                });
            }
            for (auto& writer : writers) writer.join();
            std::_Exit(failures.load() == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }

    int reads = 0;
    int unparsable = 0;
    int running = processes;
    while (running > 0) {
        auto text = read_file(target);
        ++reads;
        if (!text || !json::parse(*text)) ++unparsable;
        for (pid_t& pid : children) {
            int status = 0;
            if (pid <= 0 || ::waitpid(pid, &status, WNOHANG) != pid) continue;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
            pid = 0;
            --running;
        }
    }
    EXPECT_EQ(unparsable, 0) << "of " << reads << " reads";
    EXPECT_TRUE(json::parse(read_bytes(target)));
    EXPECT_TRUE(temporaries(dir).empty());
}

// The stores' files are the user's alone, whatever the umask, and a save puts that right
// on a file whose mode was changed.
TEST(WriteAtomic, FilesAreOwnerOnlyWhateverTheUmask) {
    for (const mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        const Umask umask(mask);
        TempDir dir;
        ASSERT_TRUE(write_atomic(dir / "settings.json", "{}"));
        EXPECT_EQ(mode_of(dir / "settings.json"), 0600u);
        ASSERT_EQ(::chmod((dir / "settings.json").c_str(), 0644), 0);
        ASSERT_TRUE(write_atomic(dir / "settings.json", "{ }"));
        EXPECT_EQ(mode_of(dir / "settings.json"), 0600u);
        EXPECT_EQ(mode_of(dir / "settings.json.lock"), 0600u);
    }
}

TEST(CreatePrivateFolders, NewFoldersAreOwnerOnlyAndExistingOnesKeepTheirMode) {
    for (const mode_t mask : {mode_t{022}, mode_t{0}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        const Umask umask(mask);
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_TRUE(create_private_folders(dir / "config/app.hearthwick.desktop/"));
        EXPECT_EQ(mode_of(dir / "config"), 0700u);
        EXPECT_EQ(mode_of(dir / "config/app.hearthwick.desktop"), 0700u);
        EXPECT_EQ(mode_of(dir.path()), 0755u);
        // Already there: nothing to do.
        EXPECT_TRUE(create_private_folders(dir / "config/app.hearthwick.desktop"));
    }
    TempDir dir;
    write_bytes(dir / "file", "x");
    auto under_file = create_private_folders(dir / "file" / "sub");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().code, std::errc::not_a_directory);
    EXPECT_FALSE(create_private_folders(dir / "file"));
}

TEST(WriteAtomic, WritersOfDifferentPathsEachKeepTheirLastContent) {
    TempDir dir;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const auto path = dir / ("file" + std::to_string(t) + ".json");
            for (int i = 0; i < 20; ++i) {
                EXPECT_TRUE(write_atomic(path, std::to_string(t) + ":" + std::to_string(i)));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(read_bytes(dir / ("file" + std::to_string(t) + ".json")),
                  std::to_string(t) + ":19");
    }
}

}  // namespace
}  // namespace hw
