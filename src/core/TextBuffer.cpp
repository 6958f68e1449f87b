/*
 * Keeps a text's bytes in one malloc'ed block with a movable gap, along with the offsets where
 * paragraphs start after each CR LF break. Assign and SetUnits scan the whole text for breaks.
 * Replace moves the gap to the edit and rescans only the stretch between unit boundaries the edit
 * cannot shift. It then splices the found starts into starts_ and shifts the later ones by the
 * change in size. Reads and At map a text offset past the gap, so callers see one contiguous text.
 * Break finding follows the current CharUnits, so a CR that is a lead byte's second byte is never
 * a break.
 */
#include "core/TextBuffer.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace kestrane {

namespace {

// Room for `size` bytes, left as they come: pages a text never reaches are never touched.
char* AllocateBytes(std::size_t size)
{
    // At least one byte is asked for, so a null result means only that memory ran out, even for an
    // empty text.
    char* p = static_cast<char*>(std::malloc(std::max<std::size_t>(size, 1)));
    if (!p)
        throw std::bad_alloc();
    return p;
}

}  // namespace

void TextBuffer::FreeBytes::operator()(char* p) const { std::free(p); }

CharUnits CharUnits::ForCharset(std::string_view charsetName)
{
    CharUnits u;
    // UTF-8 is chosen by its canonical name; any other set is double-byte only when its lead-byte
    // table holds some lead byte, else single-byte.
    if (CanonicalCharsetName(charsetName) == "UTF8") {
        u.kind_ = Kind::Utf8;
    } else {
        u.leads_ = LeadByteTable::ForCharset(charsetName);
        u.kind_ = u.leads_.HasLeadBytes() ? Kind::DoubleByte : Kind::SingleByte;
    }
    return u;
}

TextBuffer::TextBuffer(CharUnits units) : units_(units) {}

// The block holds the gap first, at offset 0, and the text after it, which is how TextBuilder
// fills it.
TextBuffer::TextBuffer(CharUnits units, Storage data, std::size_t gap, std::size_t size,
                       std::vector<std::uint32_t> starts)
    : units_(units), data_(std::move(data)), capacity_(gap + size), gapStart_(0), gapEnd_(gap), size_(size),
      starts_(std::move(starts))
{
}

void TextBuffer::SetUnits(CharUnits units)
{
    units_ = units;
    // Moving a gap of no extra room to the end leaves the text contiguous from the block's start
    // for the scan; a buffer with no block yet gets one here.
    MakeGap(size_, 0);
    std::vector<std::uint32_t> starts{0};
    FindBreaks(reinterpret_cast<const unsigned char*>(data_.get()), size_, 0, size_, starts);
    starts_.swap(starts);
}

void TextBuffer::Assign(std::string_view bytes)
{
    if (bytes.size() > kMaxSize)
        throw std::length_error("text too large");
    // The gap is a sixteenth of the text, at least 4096 bytes: a 1 MiB text gets 65536 bytes of
    // room.
    const std::size_t gap = std::max<std::size_t>(bytes.size() / 16, 4096);
    Storage data(AllocateBytes(bytes.size() + gap));
    std::memcpy(data.get(), bytes.data(), bytes.size());
    std::vector<std::uint32_t> starts{0};
    FindBreaks(reinterpret_cast<const unsigned char*>(data.get()), bytes.size(), 0, bytes.size(), starts);
    // The buffer changes only after allocation and scanning have succeeded, so a throw leaves the
    // old text as it was.
    data_ = std::move(data);
    capacity_ = bytes.size() + gap;
    size_ = bytes.size();
    gapStart_ = size_;
    gapEnd_ = capacity_;
    starts_.swap(starts);
}

void TextBuffer::FindBreaks(const unsigned char* p, std::size_t n, std::size_t base, std::size_t to,
                            std::vector<std::uint32_t>& out) const
{
    // p holds the text from offset base on; only CRs before `to` are looked for, but the LF after
    // one may be read up to n, past `to`.
    const std::size_t end = to - base;
    std::size_t i = 0;
    if (units_.kind() != CharUnits::Kind::DoubleByte) {
        // No unit but CR itself holds a CR byte: every CR LF is a break.
        while (i < end) {
            const void* cr = std::memchr(p + i, '\r', end - i);
            if (!cr)
                break;
            i = static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - p);
            if (i + 1 < n && p[i + 1] == '\n') {
                out.push_back(static_cast<std::uint32_t>(base + i + 2));
                i += 2;
            } else {
                ++i;
            }
        }
        return;
    }
    // In a double-byte set the scan steps unit by unit, so a CR or LF that is a lead byte's second
    // byte is passed over with it.
    while (i < end) {
        const unsigned char b = p[i];
        if (b == '\r' && i + 1 < n && p[i + 1] == '\n') {
            out.push_back(static_cast<std::uint32_t>(base + i + 2));
            i += 2;
        } else {
            i += units_.Length(p + i, n - i);
        }
    }
}

bool TextBuffer::SameBytes(const TextBuffer& other) const
{
    if (size_ != other.size_)
        return false;
    // Each side is two runs, before and after its gap: compare the pieces where the runs meet.
    const auto run = [](const TextBuffer& b, std::size_t pos) {
        const char* d = b.data_.get();
        return pos < b.gapStart_ ? std::string_view(d + pos, b.gapStart_ - pos)
                                 : std::string_view(d + pos + (b.gapEnd_ - b.gapStart_), b.size_ - pos);
    };
    // Each round compares up to the nearer run end: with gaps at 3 and 5 in an 8-byte text, the
    // rounds cover 3, 2 and 3 bytes.
    for (std::size_t pos = 0; pos < size_;) {
        const std::string_view a = run(*this, pos), b = run(other, pos);
        const std::size_t n = std::min(a.size(), b.size());
        if (std::memcmp(a.data(), b.data(), n) != 0)
            return false;
        pos += n;
    }
    return true;
}

TextBuffer::Change TextBuffer::Replace(std::size_t pos, std::size_t n, std::string_view bytes)
{
    // Positions and lengths past the text are clamped, so size_ - n below cannot underflow.
    pos = std::min(pos, size_);
    n = std::min(n, size_ - pos);
    if (size_ - n + bytes.size() > kMaxSize)
        throw std::length_error("text too large");
    const std::size_t p = ParagraphOf(pos);
    if (n == 0 && bytes.empty())
        return {p, 0, 0};

    // Units before a boundary at or before the edit keep their places; so do those after the first
    // boundary past it that every text has there. Breaks are looked for between the two.
    const std::size_t a = pos == starts_[p] ? pos : SyncBefore(pos - 1, starts_[p]);
    // In a double-byte set the byte that tells must be one the edit keeps.
    const bool keptBefore = units_.kind() == CharUnits::Kind::DoubleByte;
    // z becomes the first sure boundary at or after the edit's end; in a double-byte set the end
    // itself is skipped, since the byte before it there will differ after the edit.
    std::size_t z = pos + n;
    while (z < size_ && ((keptBefore && z == pos + n) || !units_.SureBoundary(ByteBefore(z), At(z))))
        ++z;
    // One byte past z is taken too, so a CR just before z can still pair with an LF at z.
    const std::size_t tail = std::min(size_, z + 1);
    std::string region;
    region.reserve(pos - a + bytes.size() + (tail - pos - n));
    Read(a, pos - a, region);
    region.append(bytes);
    const std::size_t kept = region.size();
    region.resize(kept + (tail - pos - n));
    for (std::size_t i = pos + n; i < tail; ++i)
        region[kept + i - pos - n] = static_cast<char>(At(i));

    // z's offset once the edit is made; breaks are looked for from a up to it.
    const std::size_t newZ = z - n + bytes.size();
    std::vector<std::uint32_t> found;
    FindBreaks(reinterpret_cast<const unsigned char*>(region.data()), region.size(), a, newZ, found);

    // A start s follows a CR at s - 2, so these are the old breaks whose CR lies in [a, z), the
    // ones the rescan replaces.
    const auto first = std::lower_bound(starts_.begin(), starts_.end(), static_cast<std::uint32_t>(a + 2));
    const auto last = std::lower_bound(first, starts_.end(), static_cast<std::uint32_t>(z + 2));
    const std::size_t i0 = static_cast<std::size_t>(first - starts_.begin());
    const std::size_t removed = static_cast<std::size_t>(last - first);
    // Everything that can fail is done before the text changes.
    starts_.reserve(starts_.size() - removed + found.size());
    // The gap moves to pos and is widened only by how much the text grows.
    MakeGap(pos, bytes.size() > n ? bytes.size() - n : 0);

    // Widening the gap over the n bytes after it deletes them.
    gapEnd_ += n;
    std::memcpy(data_.get() + gapStart_, bytes.data(), bytes.size());
    gapStart_ += bytes.size();
    size_ = size_ - n + bytes.size();

    const auto delta = static_cast<std::uint32_t>(bytes.size() - n);  // modulo 2^32, as the offsets
    // The removed starts' slots are reused: surplus found starts go in after them, or surplus old
    // slots are erased, and then the found starts are copied over.
    if (found.size() >= removed) {
        starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(i0 + removed),
                       found.begin() + static_cast<std::ptrdiff_t>(removed), found.end());
    } else {
        starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(i0 + found.size()),
                      starts_.begin() + static_cast<std::ptrdiff_t>(i0 + removed));
    }
    std::copy(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(std::min(found.size(), removed)),
              starts_.begin() + static_cast<std::ptrdiff_t>(i0));
    // Found starts are already new offsets; only the ones after them shift, e.g. by 2^32 - 3 when
    // 5 bytes become 2, which wraps to minus 3.
    for (std::size_t k = i0 + found.size(); k < starts_.size(); ++k)
        starts_[k] += delta;
    // The paragraphs from p number removed + 1 before the edit and found + 1 after it.
    return {p, removed + 1, found.size() + 1};
}

void TextBuffer::MakeGap(std::size_t pos, std::size_t room)
{
    const std::size_t gap = gapEnd_ - gapStart_;
    // A gap that is too small, or no block yet, means a new block with the room asked plus a
    // sixteenth of the text (at least 4096), with the text copied around the gap at pos.
    if (gap < room || !data_) {
        const std::size_t newGap = room + std::max<std::size_t>(size_ / 16, 4096);
        Storage data(AllocateBytes(size_ + newGap));
        Read(0, pos, data.get());
        Read(pos, size_ - pos, data.get() + pos + newGap);
        data_ = std::move(data);
        capacity_ = size_ + newGap;
        gapStart_ = pos;
        gapEnd_ = pos + newGap;
        return;
    }
    if (pos < gapStart_) {
        // Moving left, bytes [pos, gapStart_) slide to the gap's end; moving right, the bytes
        // after the gap slide to its start.
        const std::size_t moved = gapStart_ - pos;
        std::memmove(data_.get() + gapEnd_ - moved, data_.get() + pos, moved);
        gapStart_ = pos;
        gapEnd_ -= moved;
    } else if (pos > gapStart_) {
        const std::size_t moved = pos - gapStart_;
        std::memmove(data_.get() + gapStart_, data_.get() + gapEnd_, moved);
        gapStart_ = pos;
        gapEnd_ += moved;
    }
}

void TextBuffer::Read(std::size_t pos, std::size_t n, char* out) const
{
    // An empty read touches no storage, which a buffer that never held text lacks.
    if (n == 0)
        return;
    const char* d = data_.get();
    // The span lies before the gap, after it, or across it, in which case it is copied in two
    // pieces.
    if (pos + n <= gapStart_) {
        std::memcpy(out, d + pos, n);
    } else if (pos >= gapStart_) {
        std::memcpy(out, d + pos + (gapEnd_ - gapStart_), n);
    } else {
        const std::size_t before = gapStart_ - pos;
        std::memcpy(out, d + pos, before);
        std::memcpy(out + before, d + gapEnd_, n - before);
    }
}

std::string TextBuffer::Read(std::size_t pos, std::size_t n) const
{
    std::string out;
    Read(pos, n, out);
    return out;
}

void TextBuffer::Read(std::size_t pos, std::size_t n, std::string& out) const
{
    // Clamped like Replace, and appended after what out already holds.
    pos = std::min(pos, size_);
    n = std::min(n, size_ - pos);
    const std::size_t at = out.size();
    out.resize(at + n);
    Read(pos, n, out.data() + at);
}

std::size_t TextBuffer::ParagraphOf(std::size_t pos) const
{
    // The last start not past pos: with starts {0, 5, 9}, pos 6 and 8 give 1 and pos 9 gives 2.
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), pos);
    return static_cast<std::size_t>(it - starts_.begin()) - 1;
}

std::size_t TextBuffer::UnitLength(std::size_t pos) const
{
    // Up to four bytes, the longest UTF-8 sequence, are gathered across the gap so Length sees
    // them contiguous.
    unsigned char bytes[4];
    const std::size_t n = std::min<std::size_t>(4, size_ - pos);
    for (std::size_t k = 0; k < n; ++k)
        bytes[k] = At(pos + k);
    return units_.Length(bytes, n);
}

std::size_t TextBuffer::SyncBefore(std::size_t pos, std::size_t floor) const
{
    // Walks back a byte at a time until the code page guarantees a boundary or floor is reached.
    while (pos > floor && !units_.SureBoundary(ByteBefore(pos), ByteOr(pos)))
        --pos;
    return pos;
}

std::size_t TextBuffer::UnitStartBefore(std::size_t pos) const
{
    // Backs off to a sure boundary within pos - 1's paragraph, then steps forward unit by unit:
    // for UTF-8 bytes 61 C3 A9 with pos 3, the sync stops at 1 and one two-byte step reaches 3,
    // giving 1.
    std::size_t b = SyncBefore(pos - 1, starts_[ParagraphOf(pos - 1)]);
    for (;;) {
        const std::size_t next = b + UnitLength(b);
        if (next >= pos)
            return b;
        b = next;
    }
}

}  // namespace kestrane
