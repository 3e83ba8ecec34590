#pragma once
// A small WebSocket server on loopback for the task's tests: it logs what each connection
// does ("upgrade Bearer x", "open", "text:...", "close:4000", "close:none", "end") and can
// refuse, delay or never answer the upgrade, stop reading, send texts, close frames or drop.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace hw::test {

class TinyWsServer {
public:
    struct Options {
        std::optional<unsigned> refuse_status;         // answer the upgrade with this status
        std::chrono::milliseconds upgrade_delay{0};     // wait before accepting the upgrade
        bool never_answer_upgrade = false;              // read the request, then stay silent
        bool answer_ping = true;                        // reply "pong" to the text "ping"
        bool stop_reading = false;                      // never read after the upgrade
    };

    explicit TinyWsServer(Options options);
    TinyWsServer() : TinyWsServer(Options{}) {}
    ~TinyWsServer();
    TinyWsServer(const TinyWsServer&) = delete;
    TinyWsServer& operator=(const TinyWsServer&) = delete;

    std::string url() const;  // ws://127.0.0.1:PORT/ws
    unsigned short port() const;

    // Waits for the next log line (in arrival order); "timeout" when none came in time.
    std::string next_log(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Skips lines until one equal to line; false on timeout.
    bool wait_for(const std::string& line,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Lines logged so far, without consuming them.
    std::vector<std::string> log_snapshot() const;

    // To the latest upgraded connection.
    void send_text(std::string text);
    void send_binary(std::string bytes);
    void send_close(std::optional<std::uint16_t> code);
    void drop();

    void set_answer_ping(bool on);
    void set_refuse_status(std::optional<unsigned> status);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace hw::test
