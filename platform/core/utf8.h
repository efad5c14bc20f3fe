// UTF-8 text, character by character: the one decoder the game's text input and the leaderboard
// service's name check share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace hv {

// A byte that continues a character rather than starting one.
inline bool isUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

struct Utf8Char {
    uint32_t codePoint = 0;
    std::size_t length = 0;  // bytes
};

// The character that starts at byte `i` of `s`, or nothing where the bytes are no valid UTF-8: a
// stray continuation or bad lead byte, a character cut short, an overlong form, a surrogate, or
// a code point past U+10FFFF.
inline std::optional<Utf8Char> decodeUtf8(std::string_view s, std::size_t i) {
    if (i >= s.size()) return std::nullopt;
    const auto b = static_cast<unsigned char>(s[i]);
    Utf8Char ch;
    if (b < 0x80) {
        ch = {b, 1};
    } else if ((b & 0xE0) == 0xC0) {
        ch = {b & 0x1Fu, 2};
    } else if ((b & 0xF0) == 0xE0) {
        ch = {b & 0x0Fu, 3};
    } else if ((b & 0xF8) == 0xF0) {
        ch = {b & 0x07u, 4};
    } else {
        return std::nullopt;
    }
    if (i + ch.length > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < ch.length; ++k) {
        if (!isUtf8Continuation(s[i + k])) return std::nullopt;
        ch.codePoint = (ch.codePoint << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    }
    const uint32_t cp = ch.codePoint;
    const bool overlong = (ch.length == 2 && cp < 0x80) || (ch.length == 3 && cp < 0x800) ||
                          (ch.length == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return ch;
}

// How many characters `s` holds, counting the bytes that start one.
inline std::size_t utf8Count(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        n += isUtf8Continuation(c) ? 0 : 1;
    return n;
}

// The length of the character that starts at byte `i` (its lead byte and the continuations
// after it), for cutting text on character bounds.
inline std::size_t utf8CharLength(std::string_view s, std::size_t i) {
    std::size_t len = 1;
    while (i + len < s.size() && isUtf8Continuation(s[i + len]))
        ++len;
    return len;
}

}  // namespace hv
