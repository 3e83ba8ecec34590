// The program's pictures, embedded as PNG bytes.
#pragma once

#include <string_view>

namespace hw::app::icons {

extern const std::string_view program_icon_png;
extern const std::string_view tray_sharing_png;
extern const std::string_view tray_invisible_png;
extern const std::string_view tray_paused_png;

}  // namespace hw::app::icons
