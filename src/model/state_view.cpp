#include "model/state_view.hpp"

#include "model/json_write.hpp"

namespace hw {

User provisional_me(std::string_view user_id, std::string_view username) {
    return User{std::string(user_id), std::string(username), std::string(username)};
}

json::Value CmdError::serialize() const {
    return json::sorted_object({{"code", json::Value(code)}, {"message", json::Value(message)}});
}

}  // namespace hw
