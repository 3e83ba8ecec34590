#pragma once
// Keeping secrets out of freed memory and out of core files: the password, its
// hash and the token are overwritten before the program's own buffers go back to
// the heap, and the process writes no core file that could hold them.
//
// The buffers so wiped: the JSON lines between the two programs and their parse
// trees (every string of a JSON tree is wiped as it dies), command arguments, the
// REST request's body and header fields, the read buffer and body of every reply
// (the one that brings a token among them), the WebSocket's Authorization header
// (also the copy in the client's upgrade request, overwritten once it is sent),
// and the session's token.
//
// Not reached, because the libraries own them: in the dashboard program WebKit's
// and JavaScriptCore's copies of the page's message (the page's own strings, the
// message as it crosses to the program, the JSCValue); OpenSSL's TLS record
// buffers, which hold the plain text of an https request and its reply; the
// GLib/libsecret D-Bus messages that carry the token to the Secret Service; and
// the kernel's socket buffers.

#include <expected>
#include <string>

// wipe_secret, SecretWipe and WipingAllocator live with the JSON tree, which wipes its own
// strings; they are the same here.
#include "model/secret_wipe.hpp"

namespace hw {

// Switches core files off for this process (soft and hard RLIMIT_CORE 0), so a
// crash cannot write the token or a password to disk. Called once at start-up;
// the error is the system's text.
std::expected<void, std::string> disable_core_dumps();

}  // namespace hw
