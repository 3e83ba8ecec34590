#include "net/http_text.hpp"

#include <cstdint>

namespace hw {

bool is_header_value(std::string_view bytes) {
    for (unsigned char c : bytes) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

struct Lead {
    int continuation = -1;  // -1: not a lead byte
    unsigned char low = 0x80;
    unsigned char high = 0xBF;  // bounds of the first continuation byte
};

Lead lead_of(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return {1, 0x80, 0xBF};
    if (c == 0xE0) return {2, 0xA0, 0xBF};
    if (c == 0xED) return {2, 0x80, 0x9F};
    if (c >= 0xE1 && c <= 0xEF) return {2, 0x80, 0xBF};
    if (c == 0xF0) return {3, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {3, 0x80, 0xBF};
    if (c == 0xF4) return {3, 0x80, 0x8F};
    return {};
}

// Hands `emit` the decoded text in pieces: runs of well-formed bytes and replacements.
template <class Emit>
void decode(std::string_view bytes, Emit&& emit) {
    std::size_t run = 0;  // where the current run of well-formed bytes began
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        const Lead lead = lead_of(c);
        std::size_t j = i + 1;
        bool whole = lead.continuation >= 0;
        for (int k = 0; k < lead.continuation; ++k, ++j) {
            const unsigned char low = k == 0 ? lead.low : 0x80;
            const unsigned char high = k == 0 ? lead.high : 0xBF;
            if (j >= bytes.size() || static_cast<unsigned char>(bytes[j]) < low ||
                static_cast<unsigned char>(bytes[j]) > high) {
                whole = false;
                break;
            }
        }
        if (!whole) {
            // The valid prefix is swallowed; the offending byte is read again.
            emit(bytes.substr(run, i - run));
            emit(replacement);
            run = j;
        }
        i = j;
    }
    emit(bytes.substr(run));
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    // Sized first, so that the text is written into one block: a reply may carry a token,
    // and a block outgrown would go back to the heap with a copy of its start.
    std::size_t size = 0;
    decode(bytes, [&](std::string_view piece) { size += piece.size(); });
    std::string out;
    out.reserve(size);
    decode(bytes, [&](std::string_view piece) { out.append(piece); });
    return out;
}

}  // namespace hw
