// hearthwick-dashboard --channel=FD
// The dashboard window of Hearthwick, started by the tray program, which holds
// the other end of the socket FD. It ends when its window is gone or its
// channel closes; the kernel ends it when the tray program dies.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "dashboard/dashboard_window.hpp"

int main(int argc, char** argv) {
    int fd = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--channel=")) fd = std::atoi(argv[i] + 10);
    }
    if (fd < 0) {
        std::fprintf(stderr, "usage: hearthwick-dashboard --channel=FD (started by hearthwick)\n");
        return 2;
    }
    g_set_prgname("hearthwick");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "[window] could not create dashboard: cannot open the display\n");
        return 1;
    }
    hw::dashboard::DashboardWindow window(fd);
    return window.run();
}
