#include "core/TextBuilder.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace kestrane {

namespace {

// The most bytes one piece takes: small enough to stay in the cache while it is gone over again.
constexpr std::size_t kPiece = 256 * 1024;
// The least room offered for a piece before the storage grows.
constexpr std::size_t kLeastRoom = 4096;

// Position of the first `c` at or after `from`, or `n` when there is none.
std::size_t Find(const char* s, std::size_t n, std::size_t from, char c)
{
    const void* hit = std::memchr(s + from, c, n - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s) : n;
}

[[noreturn]] void ThrowTooLarge() { throw std::length_error("text too large"); }

}  // namespace

TextBuilder::TextBuilder(CharUnits units, std::size_t expected, std::size_t limit)
    : units_(units), expected_(expected), limit_(limit)
{
    // A little more than the document, for the CRs that lone LFs will want.
    Reserve(std::min(expected + expected / 16, limit) + kLeastRoom);
}

void TextBuilder::Reserve(std::size_t more)
{
    if (capacity_ - size_ >= more)
        return;
    const std::size_t grown = std::min(capacity_ + capacity_ / 2, limit_ + 2 * kPiece);
    const std::size_t capacity = std::max(size_ + more, grown);
    // A large block grows where it stands or is moved by its pages, not copied.
    char* data = static_cast<char*>(std::realloc(data_.get(), capacity));
    if (!data)
        throw std::bad_alloc();
    (void)data_.release();
    data_.reset(data);
    capacity_ = capacity;
}

std::span<char> TextBuilder::Space()
{
    if (complete_)
        return {};
    Reserve(kLeastRoom);
    return {data_.get() + size_, std::min(capacity_ - size_, kPiece)};
}

void TextBuilder::Commit(std::size_t n)
{
    const char* in = data_.get() + size_;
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
    // Put the CRs and LFs in, from the end back, so that each byte moves once.
    char* const out = data_.get() + size_;
    std::size_t from = n, to = total;
    for (auto it = inserts_.rbegin(); it != inserts_.rend(); ++it) {
        const std::size_t at = *it / 2;
        std::memmove(out + to - (from - at), out + at, from - at);
        to -= from - at;
        out[--to] = (*it & 1) ? '\n' : '\r';
        from = at;
    }
    const bool first = size_ == 0;
    size_ += total;
    // The first piece tells how dense the paragraphs are: reserve for the whole document at once.
    if (first && size_ > 0 && expected_ > size_)
        starts_.reserve(starts_.size() + starts_.size() * (expected_ / size_ + 1) * 5 / 4 + 16);
}

void TextBuilder::Append(std::string_view bytes)
{
    while (!bytes.empty() && Wants()) {
        const std::span<char> space = Space();
        const std::size_t n = std::min(space.size(), bytes.size());
        std::memcpy(space.data(), bytes.data(), n);
        Commit(n);
        bytes.remove_prefix(n);
    }
}

TextBuffer TextBuilder::Finish() &&
{
    if (crPending_) {
        if (size_ >= limit_)
            ThrowTooLarge();
        Reserve(1);
        data_.get()[size_++] = '\n';
        Paragraph(size_);
        crPending_ = false;
    }
    // Room for edits as a text buffer keeps it; a reservation far beyond that goes back.
    const std::size_t gap = std::max<std::size_t>(size_ / 16, 4096);
    if (capacity_ > size_ + 2 * gap) {
        if (char* data = static_cast<char*>(std::realloc(data_.get(), size_ + gap))) {
            (void)data_.release();
            data_.reset(data);
            capacity_ = size_ + gap;
        }
    }
    return TextBuffer(units_, std::move(data_), capacity_, size_, std::move(starts_));
}

}  // namespace kestrane
