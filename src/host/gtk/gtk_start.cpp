#include "host/gtk/gtk_start.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace hw::gtk {

bool start_gtk_without_gl() {
    // The first GTK program on a display probes GL visuals (libGL, the DRI driver and,
    // with Mesa, LLVM stay mapped for its life) unless the root window already holds
    // them. The tray draws nothing with GL. GDK reads GDK_GL only while it starts.
    const char* users = std::getenv("GDK_GL");
    const std::optional<std::string> saved = users ? std::optional<std::string>(users) : std::nullopt;
    ::setenv("GDK_GL", "disable", 1);
    const bool opened = gtk_init_check(nullptr, nullptr);
    // The dashboard program and whatever else we start keep the user's choice: its web
    // view may use GL. Neither call here grows the environment, so a thread GTK may have
    // started meanwhile never reads a freed one.
    if (saved)
        ::setenv("GDK_GL", saved->c_str(), 1);
    else
        ::unsetenv("GDK_GL");
    return opened;
}

}  // namespace hw::gtk
