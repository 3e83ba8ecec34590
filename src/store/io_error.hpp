#pragma once
// The error of the file stores: the failing system call's error code and its text, or only
// a text (a vault failure, or a refusal of our own).

#include <expected>
#include <string>
#include <system_error>

namespace hw {

struct IoError {
    // Empty for errors that carry only a text.
    std::error_code code;
    std::string message;

    static IoError from_code(std::error_code code) { return {code, code.message()}; }
    static IoError other(std::string message) { return {{}, std::move(message)}; }
};

using IoResult = std::expected<void, IoError>;

}  // namespace hw
