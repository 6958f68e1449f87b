/*
 * Lays out the paragraphs of a TextBuffer as rows of decoded, measured characters. ForEachUnit
 * reads the buffer a chunk at a time, decodes it with the codec and hands on each character unit,
 * or the bytes shown as marks. Break feeds these units to a RowBreaker to find where rows start,
 * and ForEachCell turns them into positioned cells for Shape, XOf and OffsetAt. Row starts are
 * cached per paragraph in rows_, possibly only in part, while index_ holds each paragraph's row
 * count, flagged once it is final. LayOutSome settles the counts when idle under a time budget,
 * Edited keeps the cache and the counts in step with buffer changes, and SetCodec, SetMetrics and
 * SetWrap reset everything.
 */
#include "layer/text/TextLayout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrane::text {

namespace {

// Decoding and measuring go a chunk at a time, so a long paragraph needs no copy of its own.
constexpr std::size_t kChunk = 16 * 1024;
// Row starts of paragraphs this long are kept: they take a while to find again.
constexpr std::size_t kLong = 64 * 1024;
// Without wrap, an edited paragraph up to this size is measured at once for the horizontal range.
constexpr std::size_t kMeasureAtOnce = 1024 * 1024;

// Units U+DC00 to U+DCFF stand for bytes shown as marks, the low byte being the byte's value, as
// the fallback below builds them and ForEachCell reads them back.
constexpr bool IsMark(char32_t u) { return u >= 0xDC00 && u <= 0xDCFF; }
constexpr bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }

}  // namespace

void TextLayout::SetCodec(const os::TextCodec& codec)
{
    codec_ = &codec;
    Reset();
}

void TextLayout::SetMetrics(const GlyphMetrics& metrics)
{
    metrics_ = &metrics;
    // Kept at least 1, like the average and tab widths below; TabAdvance divides by the tab width.
    rowHeight_ = std::max(1, metrics.RowHeight());
    ascent_ = metrics.Ascent();
    averageWidth_ = std::max(metrics.AverageWidth(), 1.0);
    tabWidth_ = std::max(metrics.TabWidth(), 1.0);
    markWidth_ = metrics.MarkWidth();
    // ASCII widths are measured up front. The rest of the Basic Multilingual Plane is cached in
    // bmp_ with NaN meaning not yet measured, and characters beyond it in astral_ as they are met.
    for (char32_t c = 0; c < 128; ++c)
        ascii_[c] = static_cast<float>(metrics.CharWidth(c));
    bmp_.assign(0x10000, std::numeric_limits<float>::quiet_NaN());
    astral_.clear();
    Reset();
}

void TextLayout::SetWrap(bool wrap, double width)
{
    // Without wrap the width plays no part, so a width change alone resets nothing.
    if (wrap == wrap_ && (!wrap || width == width_))
        return;
    wrap_ = wrap;
    width_ = width;
    Reset();
}

std::uint32_t TextLayout::Estimate(std::size_t p) const
{
    if (!wrap_)
        return 1;
    const double bytes = static_cast<double>(text_.ParagraphEnd(p) - text_.ParagraphStart(p));
    // A 1000-byte paragraph with average width 8 and wrap width 400 gives ceil(1000 * 8 / 400) =
    // 20 rows. A width not above the average counts a row per byte. The clamp gives an empty
    // paragraph one row and keeps the cast in range.
    const double rows = width_ > averageWidth_ ? std::ceil(bytes * averageWidth_ / width_) : bytes;
    return static_cast<std::uint32_t>(std::clamp(rows, 1.0, 1e9));
}

void TextLayout::Reset()
{
    rows_.clear();
    idleNext_ = 0;
    widest_ = 0;
    // Without wrap each paragraph is one row, so the estimates are final from the start.
    std::vector<std::uint32_t> estimates(text_.Paragraphs());
    for (std::size_t p = 0; p < estimates.size(); ++p)
        estimates[p] = Estimate(p);
    index_.Assign(std::move(estimates), !wrap_);
}

double TextLayout::CharWidth(char32_t c)
{
    if (c < 128)
        return ascii_[c];
    if (c < 0x10000) {
        // A reference into the cache, so the first measurement fills it in place.
        float& w = bmp_[c];
        if (std::isnan(w))
            w = static_cast<float>(metrics_->CharWidth(c));
        return w;
    }
    // The metrics are asked only when the code point is first inserted.
    auto [it, added] = astral_.try_emplace(c, 0.0f);
    if (added)
        it->second = static_cast<float>(metrics_->CharWidth(c));
    return it->second;
}

double TextLayout::TabAdvance(double x) const
{
    // The distance to the next tab stop, never zero: x = 20 with tab width 32 gives 12, and x = 32
    // gives a full 32.
    return (std::floor(x / tabWidth_) + 1) * tabWidth_ - x;
}

template <class Visit>
bool TextLayout::ForEachUnit(std::size_t from, std::size_t to, Visit&& visit)
{
    const CharUnits& units = text_.Units();
    std::u16string fallback;
    // Each pass reads want bytes plus up to three more, then cuts at the first unit boundary at or
    // past want. No unit is split between two Decode calls.
    for (std::size_t pos = from; pos < to;) {
        const std::size_t want = std::min(to - pos, kChunk);
        // A unit that begins in the chunk may end up to three bytes after it.
        const std::size_t have = std::min(to - pos, want + 3);
        scratch_.clear();
        text_.Read(pos, have, scratch_);
        const auto* p = reinterpret_cast<const unsigned char*>(scratch_.data());
        std::size_t cut = 0;
        while (cut < want)
            cut += units.Length(p + cut, have - cut);
        decoded_ = codec_->Decode(std::string_view(scratch_.data(), cut));
        std::size_t j = 0;
        for (std::size_t i = 0; i < cut;) {
            const std::size_t length = units.Length(p + i, have - i);
            const char16_t* u = decoded_.data() + j;
            std::size_t count = 1;
            // A unit that decodes to marks gives one mark per byte, a high surrogate takes its
            // pair, and anything else takes one code unit.
            if (j < decoded_.size() && IsMark(decoded_[j]))
                count = length;
            else if (j < decoded_.size() && IsHighSurrogate(decoded_[j]))
                count = 2;
            // The decoded text ran short of the units. Setting j to the end makes every later unit
            // of this chunk fall back to marks as well.
            if (j + count > decoded_.size()) {
                // The codec went another way: show the rest as marks rather than guess.
                fallback.clear();
                for (std::size_t k = 0; k < length; ++k)
                    fallback += static_cast<char16_t>(0xDC00 + p[i + k]);
                u = fallback.data();
                count = length;
                j = decoded_.size();
            } else {
                j += count;
            }
            // Returning false from visit stops the whole walk, and ForEachUnit then returns false.
            if (!visit(pos + i, static_cast<std::uint32_t>(length), u, count))
                return false;
            i += length;
        }
        // The walk advances by cut, not have, so the look-ahead bytes are read again in the next
        // chunk.
        pos += cut;
    }
    return true;
}

WrapItem TextLayout::Item(std::uint32_t bytes, const char16_t* units, std::size_t count)
{
    const char32_t u = units[0];
    if (IsMark(u))
        return {bytes, static_cast<float>(count * markWidth_), WrapItem::Class::Other};
    // A surrogate pair is joined into its code point by the UTF-16 rule.
    const char32_t c = count == 2 ? 0x10000 + ((u - 0xD800) << 10) + (units[1] - 0xDC00) : u;
    return {bytes, static_cast<float>(CharWidth(c)), WrapItem::ClassOf(c)};
}

template <class OnRow>
bool TextLayout::Break(std::size_t p, std::uint32_t from, OnRow&& onRow)
{
    // Without wrap there are no starts after 0 to find, and true reports the paragraph complete.
    if (!wrap_)
        return true;
    // The breaker is told where it starts, so the starts it reports count from the paragraph's
    // start, as those kept in rows_ and compared in RowAt do.
    RowBreaker breaker(width_, tabWidth_, from);
    const std::size_t start = text_.ParagraphStart(p);
    return ForEachUnit(start + from, text_.ParagraphEnd(p),
                [&](std::size_t, std::uint32_t bytes, const char16_t* units, std::size_t count) {
                    // Once onRow returns false, the breaker stops the walk, and Break returns
                    // false: the paragraph is not finished.
                    return breaker.Add(Item(bytes, units, count), onRow);
                });
}

template <class Visit>
void TextLayout::ForEachCell(std::size_t start, std::size_t end, Visit&& visit)
{
    // x counts from start, so tab stops fall right only when start is a row's start.
    double x = 0;
    ForEachUnit(start, end, [&](std::size_t offset, std::uint32_t bytes, const char16_t* units, std::size_t count) {
        Cell cell{};
        cell.unitStart = true;
        if (IsMark(units[0])) {
            cell.mark = true;
            cell.bytes = 1;
            cell.units = 1;
            cell.width = markWidth_;
            // Each byte of a mark gets a cell of its own at its own offset; only the first is
            // marked as starting the unit.
            for (std::size_t k = 0; k < count; ++k) {
                cell.offset = offset + k;
                cell.ch = units[k] - 0xDC00;
                cell.x = x;
                x += markWidth_;
                if (!visit(cell))
                    return false;
                cell.unitStart = false;
            }
            return true;
        }
        cell.offset = offset;
        cell.bytes = static_cast<std::uint8_t>(bytes);
        cell.units = static_cast<std::uint8_t>(count);
        cell.ch = count == 2 ? 0x10000 + ((units[0] - 0xD800) << 10) + (units[1] - 0xDC00) : units[0];
        // A tab's width depends on where it stands, the rest come from the cache.
        cell.width = cell.ch == '\t' ? TabAdvance(x) : CharWidth(cell.ch);
        cell.x = x;
        x += cell.width;
        return visit(cell);
    });
}

void TextLayout::Shape(std::size_t start, std::size_t end, ShapedRow& out, double xFrom, double xTo)
{
    out.text.clear();
    out.cells.clear();
    out.start = start;
    out.end = end;
    out.width = 0;
    ForEachCell(start, end, [&](const Cell& c) {
        // The row's width covers every cell, while only the cells overlapping [xFrom, xTo) are
        // kept, each with its index into out.text.
        out.width = c.x + c.width;
        if (c.x + c.width < xFrom || c.x >= xTo)
            return true;
        Cell kept = c;
        kept.index = static_cast<std::uint32_t>(out.text.size());
        if (c.mark) {
            out.text += static_cast<char16_t>(0xDC00 + c.ch);
        } else if (c.units == 2) {
            out.text += static_cast<char16_t>(0xD800 + ((c.ch - 0x10000) >> 10));
            out.text += static_cast<char16_t>(0xDC00 + ((c.ch - 0x10000) & 0x3FF));
        } else {
            out.text += static_cast<char16_t>(c.ch);
        }
        out.cells.push_back(kept);
        return true;
    });
    // widest_ only grows here; it feeds the horizontal range.
    widest_ = std::max(widest_, out.width);
}

void TextLayout::VisitCells(std::size_t start, std::size_t end, const std::function<bool(const Cell&)>& visit)
{
    ForEachCell(start, end, visit);
}

double TextLayout::XOf(std::size_t start, std::size_t end, std::size_t offset)
{
    double x = 0;
    ForEachCell(start, end, [&](const Cell& c) {
        // x becomes the right edge of the last cell before offset, so an offset at end gives the
        // row's whole width.
        if (c.offset >= offset)
            return false;
        x = c.x + c.width;
        return true;
    });
    return x;
}

std::size_t TextLayout::OffsetAt(std::size_t start, std::size_t end, double x)
{
    std::size_t found = end;
    ForEachCell(start, end, [&](const Cell& c) {
        // The first cell whose midpoint lies right of x wins. A cell at 10 with width 8 takes x =
        // 13, while x = 14 goes on to the next cell, or to end.
        if (x < c.x + c.width / 2) {
            found = c.offset;
            return false;
        }
        return true;
    });
    return found;
}

TextLayout::KnownRows& TextLayout::Entry(std::size_t p)
{
    auto [it, added] = rows_.try_emplace(p);
    if (added && !wrap_)
        it->second.complete = true;
    return it->second;
}

void TextLayout::Extend(std::size_t p, KnownRows& e, std::size_t rows, std::chrono::steady_clock::time_point deadline)
{
    if (!e.complete) {
        const std::uint32_t from = e.starts.back();
        const bool timed = deadline != std::chrono::steady_clock::time_point::max();
        // A timed run checks the clock only every 64 starts. An untimed one goes on until it has
        // the rows asked for and has covered kChunk bytes past from.
        e.complete = Break(p, from, [&](std::uint32_t s) {
            e.starts.push_back(s);
            if (timed)
                return (e.starts.size() & 63) != 0 || std::chrono::steady_clock::now() < deadline;
            return e.starts.size() < rows || s - from < kChunk;
        });
    }
    Account(p, e);
}

void TextLayout::Account(std::size_t p, const KnownRows& e)
{
    const auto known = static_cast<std::uint32_t>(e.starts.size());
    if (e.complete) {
        index_.Set(p, known, true);
        return;
    }
    // The rest of the paragraph as dense in rows as the part laid out.
    const double done = e.starts.back();
    const double rest = static_cast<double>(text_.ParagraphEnd(p) - text_.ParagraphStart(p)) - done;
    // 10000 bytes done with 26 starts (25 rows) and 30000 bytes left gives ceil(30000 * 25 /
    // 10000) = 75 more, 101 in all. With nothing done, the plain estimate stands.
    const double more = done > 0 ? std::ceil(rest * (known - 1) / done) : Estimate(p);
    index_.Set(p, known + static_cast<std::uint32_t>(std::clamp(more, 0.0, 1e9)), false);
}

std::uint32_t TextLayout::RowStart(std::size_t p, std::uint32_t k)
{
    KnownRows& e = Entry(p);
    if (k >= e.starts.size())
        Extend(p, e, std::size_t{k} + 1);
    // Past the paragraph's last row, the last start is returned.
    return e.starts[std::min<std::size_t>(k, e.starts.size() - 1)];
}

bool TextLayout::HasRow(std::size_t p, std::uint32_t k)
{
    KnownRows& e = Entry(p);
    if (k >= e.starts.size())
        Extend(p, e, std::size_t{k} + 1);
    return k < e.starts.size();
}

std::uint32_t TextLayout::RowAt(std::size_t p, std::size_t rel, bool upstream)
{
    KnownRows& e = Entry(p);
    // Extends a row at a time until a start lies beyond rel or the paragraph is complete, so
    // upper_bound finds rel's row.
    while (!e.complete && e.starts.back() <= rel)
        Extend(p, e, e.starts.size() + 1);
    auto row = static_cast<std::uint32_t>(std::upper_bound(e.starts.begin(), e.starts.end(), rel) - e.starts.begin()) - 1;
    // An offset exactly at a row start counts, upstream, as the end of the row before.
    if (upstream && row > 0 && e.starts[row] == rel)
        --row;
    return row;
}

std::uint32_t TextLayout::RowCount(std::size_t p) { return static_cast<std::uint32_t>(Rows(p).size()); }

const std::vector<std::uint32_t>& TextLayout::Rows(std::size_t p)
{
    KnownRows& e = Entry(p);
    Extend(p, e, SIZE_MAX);
    return e.starts;
}

void TextLayout::Trim(std::size_t first, std::size_t last, std::size_t also)
{
    for (auto it = rows_.begin(); it != rows_.end();) {
        const std::size_t p = it->first;
        // Paragraphs outside [first, last] lose their cached starts, except also and long ones.
        if ((p < first || p > last) && p != also && !Long(p))
            it = rows_.erase(it);
        else
            ++it;
    }
}

bool TextLayout::Long(std::size_t p) const { return text_.ParagraphEnd(p) - text_.ParagraphStart(p) >= kLong; }

bool TextLayout::LayOutSome(std::chrono::steady_clock::duration budget)
{
    const auto deadline = std::chrono::steady_clock::now() + budget;
    const std::size_t paragraphs = text_.Paragraphs();
    while (true) {
        // With wrap, the walk skips to the next paragraph still estimated and wraps round to 0
        // once. Without it, every paragraph from idleNext_ is measured for widest_.
        std::size_t p = wrap_ ? index_.NextEstimated(idleNext_) : idleNext_;
        if (p >= paragraphs && wrap_ && idleNext_ > 0)
            p = index_.NextEstimated(idleNext_ = 0);
        if (p >= paragraphs)
            return false;
        if (!wrap_) {
            widest_ = std::max(widest_, XOf(text_.ParagraphStart(p), text_.ParagraphEnd(p), text_.ParagraphEnd(p)));
        } else if (rows_.count(p) || Long(p)) {
            // Long paragraphs go a slice at a time, their row starts kept.
            KnownRows& e = Entry(p);
            Extend(p, e, SIZE_MAX, deadline);
            // The deadline passed mid-paragraph: idleNext_ stays, so the next call resumes this
            // paragraph.
            if (!e.complete)
                return true;
        } else {
            std::uint32_t rows = 1;
            // A short paragraph's rows are counted without keeping their starts.
            Break(p, 0, [&](std::uint32_t) {
                ++rows;
                return true;
            });
            index_.Set(p, rows, true);
        }
        idleNext_ = p + 1;
        // The clock is checked after each whole paragraph, so one short paragraph may overrun the
        // budget.
        if (std::chrono::steady_clock::now() >= deadline)
            return true;
    }
}

void TextLayout::Edited(const TextBuffer::Change& change, std::size_t pos, std::size_t removed, std::size_t inserted)
{
    if (change.removed == 0 && change.inserted == 0)
        return;
    const std::size_t p = change.first;
    auto cached = rows_.find(p);
    // The quick path: with wrap, one cached paragraph replaced by one.
    if (wrap_ && change.removed == 1 && change.inserted == 1 && cached != rows_.end()) {
        // Rows before the one two above the edit keep their starts; so does everything from the
        // first row start past the edit that was a row start before it. Where the rows after the
        // edit all moved (a line without spaces), they are laid out again later, as needed.
        KnownRows& e = cached->second;
        const std::vector<std::uint32_t> old = std::move(e.starts);
        const bool oldComplete = e.complete;
        const auto rel = static_cast<std::uint32_t>(pos - text_.ParagraphStart(p));
        const auto editEnd = static_cast<std::uint32_t>(rel + inserted);
        // For a deletion of 3 bytes, delta is 2^32 - 3, and s - delta is s + 3, the old offset.
        const auto delta = static_cast<std::uint32_t>(inserted - removed);  // modulo 2^32, as the offsets
        const std::size_t row = static_cast<std::size_t>(std::upper_bound(old.begin(), old.end(), rel) - old.begin()) - 1;
        // Rows up to two above the edit's row are laid out again, since text can move back onto
        // them.
        const std::size_t restart = row >= 2 ? row - 2 : 0;
        e.starts.assign(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(restart) + 1);
        auto tail = old.end();
        bool converged = false;
        const bool finished = Break(p, old[restart], [&](std::uint32_t s) {
            e.starts.push_back(s);
            if (s < editEnd)
                return true;
            // A new start past the edit that matches an old start shifted by delta means the rows
            // have converged. The rest of the old starts are reused, shifted.
            const auto same = std::lower_bound(old.begin() + static_cast<std::ptrdiff_t>(row), old.end(), s - delta);
            if (same != old.end() && *same == s - delta) {
                converged = true;
                tail = same + 1;
                return false;
            }
            // Otherwise it gives up kChunk bytes past the edit, leaving the rest to later layout.
            return s - editEnd < kChunk;
        });
        // Complete if the break ran to the end, or converged onto old starts that were complete.
        e.complete = finished || (converged && oldComplete);
        for (auto it = tail; it != old.end(); ++it)
            e.starts.push_back(*it + delta);
        Account(p, e);
        return;
    }

    // Paragraphs were replaced: their rows are estimated again, those after them move.
    std::map<std::size_t, KnownRows> moved;
    // With first 5, removed 2 and inserted 3, the entries for 5 and 6 are dropped and 7's becomes
    // 8.
    for (auto it = rows_.lower_bound(p); it != rows_.end();) {
        if (it->first >= p + change.removed)
            moved.emplace(it->first - change.removed + change.inserted, std::move(it->second));
        it = rows_.erase(it);
    }
    rows_.merge(moved);
    if (change.removed != change.inserted)
        index_.Splice(p, change.removed, change.inserted);
    std::size_t measured = 0;
    for (std::size_t q = p; q < p + change.inserted; ++q) {
        index_.Set(q, Estimate(q), !wrap_);
        const std::size_t start = text_.ParagraphStart(q), end = text_.ParagraphEnd(q);
        // Only the first kMeasureAtOnce bytes of new paragraphs are measured now.
        if (!wrap_ && measured + (end - start) <= kMeasureAtOnce) {
            measured += end - start;
            widest_ = std::max(widest_, XOf(start, end, end));
        }
    }
    // Idle layout goes back to the replaced paragraphs, whose counts are estimates again.
    if (wrap_)
        idleNext_ = std::min(idleNext_, p);
}

}  // namespace kestrane::text
