#include "platform/windows/detect_cells.hpp"

#include <cstdio>
#include <string>
#include <thread>

#include "platform/windows/detect_internal.hpp"

namespace hw::win {

DetectCells::DetectCells()
    : network({
          .probe = probe_network,
          .wait = [] { std::this_thread::sleep_for(detect::kNetworkRecheckDelay); },
          .start_thread = detect::start_detached_thread,
          .on_changed = [] { emit_activity_event({ActivityEvent::NetworkChanged{}}); },
          .log = detect_log,
      }) {}

DetectCells& cells() {
    static DetectCells* const instance = new DetectCells();
    return *instance;
}

void emit_activity_event(ActivityEvent event) {
    if (const ActivitySender* sender = cells().activity_sender.get()) {
        (void)sender->send(std::move(event));
    }
}

void detect_log(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace hw::win
