#pragma once
#include <cstdint>
#include <string>

namespace kestrane {

// A font as a form description gives it; each backend makes its own font from it.
struct TFontDesign {
    std::string name;     // UTF-8, as the description spells it
    std::string charset;  // the description's symbol, for backends whose fonts take one
    int32_t height = 0;   // design pixels: negative, the characters' own height; positive, the whole cell's
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
};

// A rectangle in pixels: the top-left corner and the size.
struct TBounds {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};

enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

}  // namespace kestrane
