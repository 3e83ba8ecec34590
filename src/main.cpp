/*
 * Starts the application; once run returns, the process exits with status 0.
 */
#include "shell/run.hpp"

int main() { hw::shell::run(); }
