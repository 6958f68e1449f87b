#include "core/TextBuilder.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace kestrane {

namespace {

// The most bytes gone over at once: the breaks are found in a piece while it is still in the cache.
constexpr std::size_t kPiece = 256 * 1024;

// Position of the first `c` at or after `from`, or `n` when there is none.
std::size_t Find(const char* s, std::size_t n, std::size_t from, char c)
{
    const void* hit = std::memchr(s + from, c, n - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s) : n;
}

// The room for edits a text buffer keeps beside a text of `size` bytes.
std::size_t GapFor(std::size_t size) { return std::max<std::size_t>(size / 16, 4096); }

[[noreturn]] void ThrowTooLarge() { throw std::length_error("text too large"); }

}  // namespace

TextBuilder::TextBuilder(CharUnits units, std::size_t expected, std::size_t limit)
    : units_(units), expected_(expected), limit_(limit), gap_(GapFor(std::min(expected, limit)))
{
    // A little more than the document, for the CRs that lone LFs will want. Memory is reserved,
    // not touched: pages the text never reaches cost nothing.
    Reserve(std::min(expected + expected / 16, limit) + 1);
}

void TextBuilder::Reserve(std::size_t more)
{
    if (capacity_ >= gap_ + size_ + more)
        return;
    const std::size_t grown = std::min(capacity_ + capacity_ / 2, gap_ + limit_ + 2 * kPiece);
    const std::size_t capacity = std::max(gap_ + size_ + more, grown);
    // A large block grows where it stands or is moved by its pages, not copied.
    char* data = static_cast<char*>(std::realloc(data_.get(), capacity));
    if (!data)
        throw std::bad_alloc();
    (void)data_.release();
    data_.reset(data);
    capacity_ = capacity;
}

void TextBuilder::Append(std::string_view bytes)
{
    for (std::size_t at = 0; at < bytes.size() && Wants(); at += kPiece)
        AddPiece(bytes.data() + at, std::min(kPiece, bytes.size() - at));
}

void TextBuilder::AddPiece(const char* in, std::size_t n)
{
    if (const void* zero = std::memchr(in, 0, n)) {
        n = static_cast<std::size_t>(static_cast<const char*>(zero) - in);
        complete_ = true;
    }
    if (n == 0 && !complete_)
        return;

    // Find the breaks: where a CR or an LF goes in, and where paragraphs start.
    const LeadByteTable& leads = units_.LeadBytes();
    const auto isLead = [&](std::size_t i) { return leads.IsLeadByte(static_cast<unsigned char>(in[i])); };
    inserts_.clear();
    std::size_t start = 0;  // a character boundary of the piece; everything before it is settled
    if (crPending_) {
        crPending_ = false;
        if (n > 0 && in[0] == '\n') {
            start = 1;
        } else {
            inserts_.push_back(1);
        }
        Paragraph(size_ + start + inserts_.size());
    } else if (trailPending_) {
        trailPending_ = false;
        start = std::min<std::size_t>(n, 1);
    }
    std::size_t nextCr = Find(in, n, start, '\r');
    std::size_t nextLf = Find(in, n, start, '\n');
    for (;;) {
        if (nextCr < start)
            nextCr = Find(in, n, start, '\r');
        if (nextLf < start)
            nextLf = Find(in, n, start, '\n');
        const std::size_t p = std::min(nextCr, nextLf);
        if (p == n)
            break;
        // A character begins at `start` and after every byte that is not a lead byte, so the lead
        // bytes right before p pair up from there: an odd number makes p the second byte of one.
        std::size_t run = 0;
        while (p - run > start && isLead(p - run - 1))
            ++run;
        if (run % 2 != 0) {
            start = p + 1;
            continue;
        }
        if (in[p] == '\n') {
            inserts_.push_back(static_cast<std::uint32_t>(2 * p));
            start = p + 1;
        } else if (p + 1 < n && in[p + 1] == '\n') {
            start = p + 2;
        } else if (p + 1 < n || complete_) {
            inserts_.push_back(static_cast<std::uint32_t>(2 * (p + 1) + 1));
            start = p + 1;
        } else {
            // Whether this CR stands alone, the next piece tells.
            crPending_ = true;
            break;
        }
        Paragraph(size_ + start + inserts_.size());
    }
    if (!complete_ && !crPending_) {
        std::size_t run = 0;
        while (n - run > start && isLead(n - run - 1))
            ++run;
        trailPending_ = run % 2 != 0;
    }

    const std::size_t total = n + inserts_.size();
    if (total > limit_ - std::min(size_, limit_))
        ThrowTooLarge();
    Reserve(total);
    // Copy the piece, with the CRs and LFs put in.
    char* out = data_.get() + gap_ + size_;
    std::size_t from = 0;
    for (const std::uint32_t insert : inserts_) {
        const std::size_t at = insert / 2;
        std::memcpy(out, in + from, at - from);
        out += at - from;
        *out++ = (insert & 1) ? '\n' : '\r';
        from = at;
    }
    std::memcpy(out, in + from, n - from);
    const bool first = size_ == 0;
    size_ += total;
    // The first piece tells how dense the paragraphs are: reserve for the whole document at once.
    if (first && size_ > 0 && expected_ > size_)
        starts_.reserve(starts_.size() + starts_.size() * (expected_ / size_ + 1) * 5 / 4 + 16);
}

TextBuffer TextBuilder::Finish() &&
{
    if (crPending_) {
        if (size_ >= limit_)
            ThrowTooLarge();
        Reserve(1);
        data_.get()[gap_ + size_++] = '\n';
        Paragraph(size_);
        crPending_ = false;
    }
    // A text far smaller than the document said (a zero byte ended it) moves down to a gap of its
    // own size; what lies beyond the text goes back.
    if (gap_ > 2 * GapFor(size_)) {
        std::memmove(data_.get() + GapFor(size_), data_.get() + gap_, size_);
        gap_ = GapFor(size_);
    }
    if (capacity_ > gap_ + size_ + 4096) {
        if (char* data = static_cast<char*>(std::realloc(data_.get(), gap_ + size_))) {
            (void)data_.release();
            data_.reset(data);
            capacity_ = gap_ + size_;
        }
    }
    return TextBuffer(units_, std::move(data_), gap_, size_, std::move(starts_));
}

}  // namespace kestrane
