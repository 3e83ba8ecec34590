/*
 * Formats an ApiError as one diagnostic line, with a branch for each alternative of the variant
 * and the server's texts quoted by append_quoted.
 */
#include "model/api_error.hpp"

#include "model/quoted_text.hpp"

namespace hw {

std::string ApiError::fmt() const {
    std::string out;
    if (const auto* http = std::get_if<Http>(&error)) {
        out = "Http { status: " + std::to_string(http->status) + ", code: ";
        append_quoted(out, http->code);
        out += ", message: ";
        append_quoted(out, http->message);
        out += " }";
    } else if (const auto* network = std::get_if<Network>(&error)) {
        out = "Network(";
        append_quoted(out, network->text);
        out += ')';
    } else {
        // Only TooLarge is left here, so std::get does not meet another alternative.
        out = "ReplyTooLarge { limit: " + std::to_string(std::get<TooLarge>(error).limit) + " }";
    }
    return out;
}

}  // namespace hw
