// hearthwick-testserver PORT [--tls CA_FILE]
// Runs the test presence server on 127.0.0.1:PORT until interrupted. With --tls it serves
// https/wss and writes the authority's certificate to CA_FILE for the client to trust.

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include <pthread.h>

#include "test_server.hpp"

int main(int argc, char** argv) {
    hw::test::TestServerOptions options;
    std::string ca_file;
    std::string port_text;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tls" && i + 1 < argc) {
            options.tls = true;
            ca_file = argv[++i];
        } else if (port_text.empty() && arg.find_first_not_of("0123456789") == std::string::npos) {
            port_text = arg;
        } else {
            port_text.clear();
            break;
        }
    }
    const unsigned long port = port_text.empty() || port_text.size() > 5
                                   ? 65536
                                   : std::strtoul(port_text.c_str(), nullptr, 10);
    if (port > 65535) {
        std::cerr << "usage: hearthwick-testserver PORT [--tls CA_FILE]\n";
        return 2;
    }
    options.port = static_cast<unsigned short>(port);

    // Signals are taken by sigwait below, not by the server's thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::optional<hw::test::TestServer> started;
    try {
        started.emplace(options);
    } catch (const std::exception& e) {
        std::cerr << "could not start the server: " << e.what() << "\n";
        return 1;
    }
    hw::test::TestServer& server = *started;
    if (options.tls) {
        std::ofstream out(ca_file, std::ios::binary | std::ios::trunc);
        out << server.ca_pem();
        if (!out) {
            std::cerr << "could not write " << ca_file << "\n";
            return 1;
        }
    }
    std::cout << "listening on " << server.url() << " (presence at " << server.ws_url() << ")"
              << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
