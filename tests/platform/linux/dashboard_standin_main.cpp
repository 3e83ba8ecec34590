// Stands in for the dashboard program beside the test programs: a process running the
// file the detector knows as the program's own helper. Waits until it is killed.
#include <unistd.h>

int main() {
    for (;;) ::pause();
}
