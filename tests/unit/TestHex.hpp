#pragma once
// Bytes and UTF-16 code units as hex, so a failing comparison of such strings reads at a glance.
#include <cstdio>
#include <string>
#include <string_view>

inline std::string Hex(std::string_view bytes)
{
    std::string out;
    char buffer[4];
    for (unsigned char b : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X ", b);
        out += buffer;
    }
    return out;
}

inline std::string Hex(std::u16string_view text)
{
    std::string out;
    char buffer[6];
    for (char16_t u : text) {
        std::snprintf(buffer, sizeof buffer, "%04X ", static_cast<unsigned>(u));
        out += buffer;
    }
    return out;
}
