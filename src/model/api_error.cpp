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
    } else {
        out = "Network(";
        append_quoted(out, std::get<Network>(error).text);
        out += ')';
    }
    return out;
}

}  // namespace hw
