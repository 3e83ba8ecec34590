// hearthwick-testserver PORT [--tls CA_FILE] [--or-any-port] [--record FOLDER]
// Runs the test presence server on 127.0.0.1:PORT (0: a free port) until interrupted. With
// --tls it serves https/wss and writes the authority's certificate to CA_FILE for the client
// to trust. With --or-any-port a PORT that is taken gives a free port instead. With --record
// it writes, once listening, its port to FOLDER/server.port and its pid to FOLDER/server.pid.

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "test_server.hpp"

namespace {

// Replaces path with one line of text, whole or not at all, readable by its owner only.
bool record(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string line = text + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    return ::close(fd) == 0 && written && ::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    hw::test::TestServerOptions options;
    std::string ca_file;
    std::string port_text;
    bool or_any_port = false;
    std::string record_folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tls" && i + 1 < argc) {
            options.tls = true;
            ca_file = argv[++i];
        } else if (arg == "--or-any-port") {
            or_any_port = true;
        } else if (arg == "--record" && i + 1 < argc) {
            record_folder = argv[++i];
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
        std::cerr << "usage: hearthwick-testserver PORT [--tls CA_FILE] [--or-any-port] "
                     "[--record FOLDER]\n";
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
        if (!or_any_port || options.port == 0) {
            std::cerr << "could not start the server: " << e.what() << "\n";
            return 1;
        }
        std::cerr << "port " << options.port << " unavailable (" << e.what()
                  << "), taking a free one\n";
        options.port = 0;
        try {
            started.emplace(options);
        } catch (const std::exception& again) {
            std::cerr << "could not start the server: " << again.what() << "\n";
            return 1;
        }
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
    // The pid last, so that a reader who finds it finds the port too.
    if (!record_folder.empty() &&
        !(record(record_folder + "/server.port", std::to_string(server.port())) &&
          record(record_folder + "/server.pid", std::to_string(::getpid())))) {
        std::cerr << "could not write to " << record_folder << "\n";
        return 1;
    }
    std::cout << "listening on " << server.url() << " (presence at " << server.ws_url() << ")"
              << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
