#include "layer/text/Utf16Index.hpp"

#include <algorithm>

namespace kestrane::text {

namespace {

// Segments are counted this long (longer only where no cut is found).
constexpr std::size_t kSegment = 8 * 1024;

constexpr bool IsMark(char16_t u) { return u >= 0xDC00 && u <= 0xDCFF; }
constexpr bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

}  // namespace

void Utf16Index::SetCodec(const os::TextCodec& codec)
{
    codec_ = &codec;
    Reset();
}

void Utf16Index::Reset()
{
    segments_.clear();
    if (text_.Size() > 0)
        segments_.push_back({text_.Size(), 0, false});
}

// Where decoding each side alone gives what decoding the whole gives: where a unit ends whatever
// came before, and not inside a CR LF. Only the bytes just before and at pos tell, so a cut holds
// through every edit that keeps those two bytes.
bool Utf16Index::Cuttable(std::size_t pos) const
{
    if (pos == 0 || pos >= text_.Size())
        return true;
    const int before = text_.At(pos - 1), at = text_.At(pos);
    return text_.Units().SureBoundary(before, at) && !(before == '\r' && at == '\n');
}

void Utf16Index::Edited(std::size_t pos, std::size_t removed, std::size_t inserted)
{
    // The cuts in [pos, pos + removed] may not hold any more: the segments they bound become one,
    // to be counted again.
    std::size_t start = 0, k = 0;
    while (k < segments_.size() && start + segments_[k].bytes < pos)
        start += segments_[k++].bytes;
    std::size_t m = k, merged = 0;
    while (m < segments_.size() && start + merged <= pos + removed)
        merged += segments_[m++].bytes;
    merged = merged + inserted - removed;
    segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(k), segments_.begin() + static_cast<std::ptrdiff_t>(m));
    if (merged > 0)
        segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(k), {merged, 0, false});
}

// The steps are those of the caret: a character (two units for a surrogate pair), a line break,
// each byte of a mark. Where the codec goes another way than the units, the bytes count as marks,
// as the layout shows them.
template <class Step>
void Utf16Index::Walk(std::size_t from, std::size_t to, Step&& step)
{
    scratch_.clear();
    text_.Read(from, to - from, scratch_);
    const std::u16string decoded = codec_->Decode(scratch_);
    const auto* p = reinterpret_cast<const unsigned char*>(scratch_.data());
    const std::size_t n = scratch_.size();
    const CharUnits& units = text_.Units();
    std::size_t j = 0;
    for (std::size_t i = 0; i < n;) {
        if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n' && j < decoded.size() && decoded[j] == u'\n') {
            if (!step(from + i, std::size_t{2}, decoded.data() + j, std::size_t{1}))
                return;
            i += 2;
            ++j;
            continue;
        }
        const std::size_t length = units.Length(p + i, n - i);
        const bool mark = j < decoded.size() && IsMark(decoded[j]);
        const std::size_t count = mark ? length : j < decoded.size() && IsHighSurrogate(decoded[j]) ? 2 : 1;
        if (j + count > decoded.size()) {
            for (std::size_t k = 0; k < length; ++k) {
                const char16_t fallback = static_cast<char16_t>(0xDC00 + p[i + k]);
                if (!step(from + i + k, std::size_t{1}, &fallback, std::size_t{1}))
                    return;
            }
            j = decoded.size();
        } else if (mark) {
            for (std::size_t k = 0; k < length; ++k)
                if (!step(from + i + k, std::size_t{1}, decoded.data() + j + k, std::size_t{1}))
                    return;
            j += count;
        } else {
            if (!step(from + i, length, decoded.data() + j, count))
                return;
            j += count;
        }
        i += length;
    }
}

void Utf16Index::CountHead(const Place& p)
{
    const std::size_t end = p.start + segments_[p.k].bytes;
    std::size_t cut = end;
    // A segment not much longer than one is counted whole.
    if (end - p.start > 2 * kSegment) {
        cut = p.start + kSegment;
        while (cut < end && !Cuttable(cut))
            ++cut;
    }
    std::size_t units = 0;
    Walk(p.start, cut, [&](std::size_t, std::size_t, const char16_t*, std::size_t count) {
        units += count;
        return true;
    });
    segments_[p.k] = {cut - p.start, units, true};
    if (cut < end)
        segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(p.k + 1), {end - cut, 0, false});
}

Utf16Index::Place Utf16Index::Find(std::size_t pos)
{
    Place p;
    for (;;) {
        if (!segments_[p.k].counted)
            CountHead(p);
        const Segment& s = segments_[p.k];
        if (pos < p.start + s.bytes || p.k + 1 == segments_.size())
            return p;
        p.start += s.bytes;
        p.units += s.units;
        ++p.k;
    }
}

std::size_t Utf16Index::ToUtf16(std::size_t pos)
{
    if (segments_.empty())
        return 0;
    pos = std::min(pos, text_.Size());
    const Place p = Find(pos);
    std::size_t units = p.units;
    Walk(p.start, p.start + segments_[p.k].bytes, [&](std::size_t at, std::size_t bytes, const char16_t*, std::size_t count) {
        if (at + bytes > pos)
            return false;
        units += count;
        return true;
    });
    return units;
}

std::size_t Utf16Index::ToBytes(std::size_t index)
{
    Place p;
    for (;; ++p.k) {
        if (p.k == segments_.size())
            return text_.Size();
        if (!segments_[p.k].counted)
            CountHead(p);
        const Segment& s = segments_[p.k];
        if (index < p.units + s.units)
            break;
        p.start += s.bytes;
        p.units += s.units;
    }
    std::size_t units = p.units, pos = p.start;
    Walk(p.start, p.start + segments_[p.k].bytes, [&](std::size_t at, std::size_t, const char16_t*, std::size_t count) {
        pos = at;
        if (units + count > index)
            return false;
        units += count;
        return true;
    });
    return pos;
}

std::u16string Utf16Index::Text(std::size_t from, std::size_t to)
{
    std::u16string out;
    to = std::min(to, text_.Size());
    if (from >= to)
        return out;
    // Decoded from a cut before `from` to one after `to`; no counting needed.
    std::size_t start = from, end = to;
    while (!Cuttable(start))
        --start;
    while (!Cuttable(end))
        ++end;
    Walk(start, end, [&](std::size_t at, std::size_t, const char16_t* units, std::size_t count) {
        if (at >= to)
            return false;
        if (at >= from)
            out.append(units, count);
        return true;
    });
    return out;
}

}  // namespace kestrane::text
