#pragma once
#include <cstdint>

namespace kestrane::text {

// What a word move or a double-click takes together: a run of characters of one class. Japanese
// text has no spaces, so each of its scripts makes words of its own.
enum class WordClass : std::uint8_t { Other, Blank, Word, Mark, Hiragana, Katakana, Han };

// The class of a character: Blank for space, tab and the ideographic space; Word for letters,
// digits, combining marks and '_'; a Japanese script's own class; Other for the rest
// (punctuation, symbols, control and private-use characters). Mark is for bytes shown as marks.
WordClass WordClassOf(char32_t c);

}  // namespace kestrane::text
