#pragma once

namespace kestrane::text {

// How large the text area draws what it shows, in the pixels of the device it draws on. Each
// backend measures with its own font machinery; the layout asks each character's width once and
// keeps it, so a change of font means a fresh TextLayout::SetMetrics call.
class GlyphMetrics {
public:
    virtual ~GlyphMetrics() = default;

    // The advance of a character drawn alone: no kerning, no shaping with its neighbours.
    virtual double CharWidth(char32_t c) const = 0;
    // The width of the mark that shows one byte (a small box with its value in hex).
    virtual double MarkWidth() const = 0;
    // The distance between tab stops.
    virtual double TabWidth() const = 0;
    // A typical character's width (at least 1), to estimate the rows of text not laid out yet.
    virtual double AverageWidth() const = 0;
    // The height of a row (at least 1) and the distance from its top to the text's baseline.
    virtual int RowHeight() const = 0;
    virtual int Ascent() const = 0;
};

}  // namespace kestrane::text
