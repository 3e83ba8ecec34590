// Which interface would carry traffic to the public internet. A connected
// UDP socket asks the routing table; nothing is sent.
#pragma once

#include "platform/common/network_recheck.hpp"

namespace hw::linux_desktop {

detect::NetworkState probe_network();

}  // namespace hw::linux_desktop
