#include "store/atomic_file.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "temp_dir.hpp"

namespace hw {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

TEST(WriteAtomic, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    TempDir dir;
    write_bytes(dir / "settings.json", "old");
    ASSERT_TRUE(write_atomic(dir / "settings.json", "new content"));
    EXPECT_EQ(read_bytes(dir / "settings.json"), "new content");
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.tmp"));
}

TEST(WriteAtomic, RemovesALeftoverTemporaryFileFirst) {
    TempDir dir;
    write_bytes(dir / "session.tmp", "half-written leftover of an interrupted save");
    ASSERT_TRUE(write_atomic(dir / "session.json", "{}"));
    EXPECT_EQ(read_bytes(dir / "session.json"), "{}");
    EXPECT_FALSE(std::filesystem::exists(dir / "session.tmp"));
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
    EXPECT_EQ(read_bytes(dir / "settings.tmp"), "new");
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
    // The crashed save got as far as a complete temporary file; the next save replaces it.
    EXPECT_TRUE(read_bytes(dir / "settings.tmp") == new_content);
    ASSERT_TRUE(write_atomic(dir / "settings.json", "next"));
    EXPECT_EQ(read_bytes(dir / "settings.json"), "next");
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.tmp"));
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
