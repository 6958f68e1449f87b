#pragma once
// Positions in the text area's bytes as positions in its decoded text, for every backend.
#include <cstddef>
#include <string>
#include <vector>

#include "core/TextBuffer.hpp"
#include "layer/TextCodec.hpp"

namespace kestrane::text {

// Maps byte offsets of a text to indexes into its decoded text in UTF-16 code units, and back, the
// way accessibility interfaces count characters: a line break (CR LF) is one unit ('\n'), a byte
// shown as a mark one unit (its mark, U+DC00 + byte), a character beyond the BMP two. The counts are
// kept per segment of some kilobytes and counted again only where an edit fell, so a mapping costs
// about a segment's decoding, not the text's, once the text before it has been counted.
class Utf16Index {
public:
    explicit Utf16Index(const TextBuffer& text) : text_(text) {}

    // The codec must outlive the index (or the next call). Forgets every count.
    void SetCodec(const os::TextCodec& codec);
    // Forgets every count: the whole text changed.
    void Reset();
    // The text's Replace(pos, removed, …inserted bytes) happened (offsets as before it).
    void Edited(std::size_t pos, std::size_t removed, std::size_t inserted);

    // The index of a position; one inside a character or a line break counts as the start of it.
    std::size_t ToUtf16(std::size_t pos);
    // The caret stop at an index: an index inside a surrogate pair gives its character's start,
    // one beyond the end the end of the text.
    std::size_t ToBytes(std::size_t index);
    // The decoded text's length.
    std::size_t Size() { return ToUtf16(text_.Size()); }
    // The decoded text of [from, to), two caret stops, as the view shows it (marks as U+DC00 + byte).
    std::u16string Text(std::size_t from, std::size_t to);

private:
    struct Segment {
        std::size_t bytes;
        std::size_t units;
        bool counted;
    };
    // Where the walk through the segments stands: at segment k, starting at byte `start` and
    // unit `units`.
    struct Place {
        std::size_t k = 0;
        std::size_t start = 0;
        std::size_t units = 0;
    };

    // Calls step(offset, bytes, units, text) for each caret stop's step through [from, to), two
    // places where the text may be cut (see Cuttable); a false return stops.
    template <class Step>
    void Walk(std::size_t from, std::size_t to, Step&& step);
    bool Cuttable(std::size_t pos) const;
    // Counts the head of the uncounted segment at p (about kSegment bytes) as a segment of its own.
    void CountHead(const Place& p);
    // The counted segment that holds the byte at pos (or the last, for the end), counted first.
    Place Find(std::size_t pos);

    const TextBuffer& text_;
    const os::TextCodec* codec_ = nullptr;
    std::vector<Segment> segments_;  // they cover the text, each cut at a place Cuttable()
    std::string scratch_;
};

}  // namespace kestrane::text
