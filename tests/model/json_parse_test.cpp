#include <gtest/gtest.h>

#include "model/model.hpp"

namespace hw {
namespace {

TEST(Smoke, RecordsRoundTrip) {
    auto user = read_json<User>(R"({"id":"1","username":"ann","displayName":"Ann"})");
    ASSERT_TRUE(user) << user.error();
    EXPECT_EQ(to_json(*user), R"({"id":"1","username":"ann","displayName":"Ann"})");
    auto msg = read_json<ServerMsg>(R"({"people":[],"now":-5,"t":"snapshot"})");
    ASSERT_TRUE(msg) << msg.error();
    EXPECT_EQ(to_json(ClientMsg{ClientMsg::Bye{}}), R"({"t":"bye"})");
    StateView view;
    EXPECT_FALSE(to_json(view).empty());
    auto graph = from_value<Graph>(json::Value());
    EXPECT_FALSE(graph);
    auto env = read_json<Envelope>(R"({"error":{"code":"x"}})");
    ASSERT_TRUE(env);
    auto s = from_value<SettingsResp>(*json::parse(R"({"settings":{"invisible":true,"defaultVisibility":"full"},"user":{"id":"1","username":"a","displayName":"b"}})"));
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(ApiError{ApiError::Network{"x"}}.fmt(), "Network(\"x\")");
}

}  // namespace
}  // namespace hw
