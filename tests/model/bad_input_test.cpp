// Damaged frames and bodies: every read ends in a record or a rejection, never a crash,
// and what reads writes back to text that reads the same.

#include <gtest/gtest.h>

#include <string>

#include "model/messages.hpp"
#include "model/replies.hpp"

namespace hw {
namespace {

// Mixes escaped quotes, a surrogate pair, a negative number, nulls and an empty key, so cuts and
// replaced bytes land inside many kinds of token.
const std::string frame =
    "{\"t\":\"snapshot\",\"now\":-5,\"people\":[{\"id\":\"u\\\"1\",\"username\":\"ann\","
    "\"displayName\":\"\\u00c9l\\ud83d\\ude00\",\"state\":{\"idle\":null},\"app\":null,"
    "\"appSince\":1,\"idleSince\":2,\"lastSeen\":3}],\"x\":[true,false,null,{\"\":[]}]}";

const std::string body = R"({"error":{"code":"c\n","message":"m"},"extra":[1.5,-0,{"a":null}]})";

// Either outcome passes, but a value must survive writing and rereading unchanged, and a rejection
// must carry a message.
template <class T>
void expect_value_or_rejection(const std::string& text) {
    auto got = read_json<T>(text);
    if (got) {
        auto again = read_json<T>(to_json(*got));
        // ASSERT stops before `*again` is dereferenced without a value; it leaves only this
        // helper, so the caller's loop goes on.
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(*again, *got);
    } else {
        EXPECT_FALSE(got.error().empty());
    }
}

TEST(BadInput, EveryTruncationReadsOrRejects) {
    // Runs from the empty text at n = 0 to the whole frame at n = size.
    for (std::size_t n = 0; n <= frame.size(); ++n) {
        expect_value_or_rejection<ServerMsg>(frame.substr(0, n));
    }
    for (std::size_t n = 0; n <= body.size(); ++n) {
        expect_value_or_rejection<Envelope>(body.substr(0, n));
    }
}

TEST(BadInput, EveryByteReplacedReadsOrRejects) {
    const char replacements[] = {'"', '\\', '{', '}', '[',    ']',    ',',
                                 ':', '0',  'e', ' ', '\x01', '\xff', '\0'};
    for (std::size_t i = 0; i < frame.size(); ++i) {
        for (const char r : replacements) {
            // A fresh copy per replacement keeps the damage to one byte; '\0' stays inside the
            // text because std::string tracks its length.
            std::string text = frame;
            text[i] = r;
            expect_value_or_rejection<ServerMsg>(text);
            expect_value_or_rejection<Graph>(text);
        }
    }
    for (std::size_t i = 0; i < body.size(); ++i) {
        for (const char r : replacements) {
            std::string text = body;
            text[i] = r;
            expect_value_or_rejection<Envelope>(text);
        }
    }
}

TEST(BadInput, UntouchedTextsRead) {
    // The helper accepts rejections, so without this check the other tests could pass with both
    // samples always rejected.
    EXPECT_TRUE(read_json<ServerMsg>(frame));
    EXPECT_TRUE(read_json<Envelope>(body));
}

}  // namespace
}  // namespace hw
