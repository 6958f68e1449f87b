#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/TextBuffer.hpp"

namespace kestrane {

// Builds the text a document loads as from the document's bytes, given a piece at a time, in one
// pass that copies each byte once into the storage the text then keeps:
// - every CR LF, lone CR and lone LF becomes CR LF; a lead byte and the byte after it are one
//   character, so a CR or LF in second place is copied, not taken as a break;
// - the text ends before the document's first zero byte;
// - the paragraphs are found on the way.
// The pieces may split the document anywhere, a CR LF or a two-byte character included.
class TextBuilder {
public:
    // `units`: the code page's characters; its lead bytes are the ones normalisation keeps together.
    // `expected`: the document's size where known (0 otherwise), so the storage is reserved once.
    // `limit`: the largest text accepted.
    TextBuilder(CharUnits units, std::size_t expected, std::size_t limit = TextBuffer::kMaxSize);

    // False once a zero byte ended the text: the rest of the document is not needed.
    bool Wants() const { return !complete_; }
    // Takes the document's next bytes. Throws std::length_error when the text grows past the limit.
    void Append(std::string_view bytes);
    // The document has ended. Throws std::length_error when the text is past the limit.
    TextBuffer Finish() &&;

private:
    void AddPiece(const char* bytes, std::size_t n);
    // Makes room for `more` bytes after the text, keeping what it holds.
    void Reserve(std::size_t more);
    // A paragraph starts at `at` of the text.
    void Paragraph(std::size_t at) { starts_.push_back(static_cast<std::uint32_t>(at)); }

    CharUnits units_;
    std::size_t expected_;
    std::size_t limit_;
    // The text stands after a gap: the caret starts at the top, so the first edit moves nothing.
    std::size_t gap_;
    TextBuffer::Storage data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    std::vector<std::uint32_t> starts_{0};
    bool crPending_ = false;    // the text ends in a CR whose break waits for the next byte
    bool trailPending_ = false; // the text ends in a lead byte: the next byte is its second
    bool complete_ = false;
    // Of the piece being added: where a byte goes in, times two, plus one for an LF (else CR).
    std::vector<std::uint32_t> inserts_;
};

}  // namespace kestrane
