#pragma once
// Random documents for the tests of the text area's bytes.
#include <iterator>
#include <random>
#include <string>

// Random bytes, dense in what segmentation must get right: CR, LF, lead bytes (also as the byte
// before a CR), UTF-8 sequences whole and cut, blanks, words and plain ASCII.
inline std::string RandomBytes(std::mt19937& rng, std::size_t n)
{
    static const std::string pieces[] = {"\r",   "\n",   "\r\n", "a",        " ",    "\x82", "\x82\xA0", "\x81\r",
                                         "\xE0", "\xFC", "\x80", "\xE3\x81\x82", "\xE3\x81", "\xC3\xA9", "\xF0\x9F\x98\x80",
                                         "\xA0", "\t",   "\x7F", "\xFF", "word "};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::string out;
    while (out.size() < n)
        out += pieces[pick(rng)];
    return out;
}
