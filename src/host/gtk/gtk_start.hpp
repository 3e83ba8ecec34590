// How the tray program opens GTK: with GTK's own GL turned off for its
// start-up, and the environment its children see left as the user set it.
#pragma once

namespace hw::gtk {

// gtk_init_check without GL: false when the display cannot be opened. Call it
// before the program starts threads of its own.
bool start_gtk_without_gl();

}  // namespace hw::gtk
