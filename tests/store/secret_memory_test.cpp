#include "store/secret_memory.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <string>
#include <string_view>

#include "store/session.hpp"

namespace hw {
namespace {

// The bytes a string's buffer holds, spare capacity included.
std::string_view whole_buffer(const std::string& text) {
    return std::string_view(text.data(), text.capacity());
}

TEST(SecretMemory, WipeClearsTheWholeBufferAndKeepsIt) {
    const std::string secret = "a token long enough to live on the heap 0123456789";
    std::string text = secret;
    text = "short";  // the tail of the longer value is still in the buffer
    const char* buffer = text.data();
    ASSERT_NE(whole_buffer(text).find("heap"), std::string_view::npos);

    wipe_secret(text);
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(text.data(), buffer);  // nothing was freed unwiped by a reallocation
    EXPECT_EQ(whole_buffer(text).find_first_not_of('\0'), std::string_view::npos);
}

TEST(SecretMemory, GuardWipesOnLeavingTheScope) {
    std::string text = "a token long enough to live on the heap 0123456789";
    {
        SecretWipe guard(text);
    }
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(whole_buffer(text).find_first_not_of('\0'), std::string_view::npos);
}

TEST(SecretMemory, SessionLeavesNoTokenBehindWhenDestroyed) {
    // A short token is kept inside the object itself, where its bytes outlive it
    // unless wiped; a long one in a heap buffer that the same wipe reaches.
    for (const std::string token : {"tok-0123456789", "a token long enough to live on the heap 0123456789"}) {
        alignas(Session) unsigned char storage[sizeof(Session)];
        auto* session = new (storage) Session{"https://p.example", "ann", "u1", token};
        const std::string& held = session->token;
        const bool inside = reinterpret_cast<const unsigned char*>(held.data()) >= storage &&
                            reinterpret_cast<const unsigned char*>(held.data()) < storage + sizeof storage;
        session->~Session();
        if (inside) {
            const std::string_view bytes(reinterpret_cast<const char*>(storage), sizeof storage);
            EXPECT_EQ(bytes.find(token), std::string_view::npos) << token;
        }
    }
}

TEST(SecretMemory, CoreDumpsAreSwitchedOffForTheProcess) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Start from the highest limit allowed, so the test sees the change.
        rlimit limit{};
        ::getrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_CORE, &limit);
        const bool done = disable_core_dumps().has_value();
        ::getrlimit(RLIMIT_CORE, &limit);
        // A process cannot raise a hard limit of 0 again.
        const rlimit raised{1, 1};
        const bool stays = ::setrlimit(RLIMIT_CORE, &raised) != 0;
        ::_exit(done && limit.rlim_cur == 0 && limit.rlim_max == 0 && stays ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace hw
