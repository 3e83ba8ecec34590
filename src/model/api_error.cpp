#include "model/api_error.hpp"

#include <cstdio>

namespace hw {
namespace {

// Quotes text the way the diagnostic lines show it; the named escapes first, any other
// control character as \u{hex}.
void append_quoted(std::string& out, const std::string& text) {
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

}  // namespace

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
