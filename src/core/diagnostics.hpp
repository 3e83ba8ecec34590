// Plain diagnostic lines on standard error, each written whole so that lines
// of different threads never interleave.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace hw {

inline void print_diagnostic(std::string_view prefix, std::string_view text) {
    std::string line;
    line.reserve(prefix.size() + text.size() + 1);
    line.append(prefix).append(text).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace hw
