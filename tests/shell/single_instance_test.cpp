/*
 * Checks how launches settle on one running instance, using real Unix sockets in a temporary
 * folder. claim_instance either makes the caller the holder, with a lock and a listening socket,
 * or passes the launch's arguments and folder to the holder already there. The fixture keeps the
 * first claim's descriptors open until the test ends, so a second claim meets a live holder.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "host/gtk/single_instance.hpp"

namespace hw::gtk {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    SingleInstanceTest() {
        // Socket paths are short: keep the folder name small.
        static int serial = 0;
        // The process id and the counter keep runs apart, as in hw-4321-2 for the second test of
        // process 4321. The whole path plus /instance.sock must fit in sun_path.
        dir = std::filesystem::temp_directory_path() /
              ("hw-" + std::to_string(::getpid()) + "-" + std::to_string(++serial)) / "app.hearthwick.desktop";
        std::filesystem::remove_all(dir.parent_path());
    }
    ~SingleInstanceTest() override {
        for (int fd : open_fds) ::close(fd);
        std::filesystem::remove_all(dir.parent_path());
    }

    InstanceClaim claim_first() {
        auto claimed = claim_instance(dir, {});
        EXPECT_TRUE(claimed) << (claimed ? "" : claimed.error());
        EXPECT_TRUE(claimed && std::holds_alternative<InstanceClaim>(*claimed));
        auto held = std::get<InstanceClaim>(*claimed);
        // The descriptors are plain integers that nothing else here closes, so the destructor does
        // it. Closing lock_fd earlier would give up the claim in the middle of a test.
        open_fds.push_back(held.lock_fd);
        open_fds.push_back(held.listen_fd);
        return held;
    }

    std::filesystem::path dir;
    std::vector<int> open_fds;
};

TEST_F(SingleInstanceTest, the_first_launch_claims_a_private_folder) {
    claim_first();
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::is_socket(dir / "instance.sock"));
}

TEST_F(SingleInstanceTest, a_later_launch_hands_over_its_arguments_and_folder) {
    const InstanceClaim held = claim_first();
    std::string received;
    // accept and read block, so the running instance's side needs its own thread while the main
    // thread is inside claim_instance.
    std::thread running([&] {
        const int peer = ::accept(held.listen_fd, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        EXPECT_TRUE(peer_is_same_user(peer));
        char buffer[4096];
        while (received.find('\n') == std::string::npos) {
            const ssize_t n = ::read(peer, buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        ASSERT_EQ(::write(peer, "ok\n", 3), 3);
        ::close(peer);
    });
    // The newline inside the third argument has to travel escaped: the first raw newline ends the
    // message, and the cut below would otherwise lose the rest.
    const SecondInstance launch{{"hearthwick", "--x", "a \"quoted\"\nline"}, "/home/ünïcode"};
    auto second = claim_instance(dir, launch);
    running.join();
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));

    ASSERT_FALSE(received.empty());
    auto parsed = parse_hand_over(received.substr(0, received.find('\n')));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->args, launch.args);
    EXPECT_EQ(parsed->cwd, launch.cwd);
}

TEST_F(SingleInstanceTest, a_socket_left_by_a_killed_instance_does_not_block_the_next) {
    // What a killed instance leaves: the socket file, but no lock holder.
    std::filesystem::create_directories(dir);
    // bind creates the socket file and close leaves it there, so the next claim finds a path on
    // which a plain bind would fail.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir / "instance.sock").string();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);

    const InstanceClaim held = claim_first();
    // The new socket answers.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // The listen queue completes the connection without an accept; with the leftover file alone it
    // would be refused.
    EXPECT_EQ(::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(probe);
    (void)held;
}

TEST_F(SingleInstanceTest, an_open_folder_is_made_private_again) {
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0755);
    claim_first();
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(HandOverLine, only_a_well_formed_line_is_a_hand_over) {
    // Both keys must be present with the right types: args an array of strings, cwd a string. An
    // empty args array is accepted.
    const char* rejected[] = {"", "x", "[]", R"({"args":[]})", R"({"cwd":"/"})", R"({"args":[1],"cwd":"/"})",
                              R"({"args":"a","cwd":"/"})", R"({"args":[],"cwd":3})"};
    for (const char* line : rejected) EXPECT_FALSE(parse_hand_over(line)) << line;
    auto accepted = parse_hand_over(R"({"args":[],"cwd":"/"})");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->cwd, "/");
}

}  // namespace
}  // namespace hw::gtk
