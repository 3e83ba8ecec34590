#include "store/secret_memory.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace hw {

std::expected<void, std::string> disable_core_dumps() {
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) return std::unexpected(std::string(std::strerror(errno)));
    return {};
}

}  // namespace hw
