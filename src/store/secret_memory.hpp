#pragma once
// Keeping secrets out of freed memory and out of core files: tokens and
// passwords are overwritten before their buffers go back to the heap, and the
// process writes no core file that could hold them.

#include <expected>
#include <string>

namespace hw {

// Overwrites the whole buffer of `text` (its spare capacity too, where a
// shorter earlier value or a moved-out one may linger) and empties it.
void wipe_secret(std::string& text);

// Wipes a string when the scope that holds the guard ends, on every path out.
class SecretWipe {
public:
    explicit SecretWipe(std::string& text) : text_(text) {}
    ~SecretWipe() { wipe_secret(text_); }
    SecretWipe(const SecretWipe&) = delete;
    SecretWipe& operator=(const SecretWipe&) = delete;

private:
    std::string& text_;
};

// Switches core files off for this process (soft and hard RLIMIT_CORE 0), so a
// crash cannot write the token or a password to disk. Called once at start-up;
// the error is the system's text.
std::expected<void, std::string> disable_core_dumps();

}  // namespace hw
