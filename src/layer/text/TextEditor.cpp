/*
 * Keeps a byte document (text_, split into paragraphs), a layout (layout_) that breaks paragraphs
 * into rows and measures them, and a UTF-16 view (utf16_) of the same bytes. Offsets everywhere
 * are byte offsets. Snap, NextStop and PrevStop keep the caret on stops: between whole characters,
 * or between single bytes shown as marks. Each edit passes through Apply, which records undo
 * steps, and then ReplaceBytes, which tells client_, text_, utf16_ and layout_ in that order and
 * keeps the same text in the top row. The view is top_ (paragraph and row) plus left_: ClampTop
 * keeps top_ on an existing row, and SyncScrollBars reports the positions, while layout proceeds
 * in timed slices.
 */
#include "layer/text/TextEditor.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "layer/CodePage.hpp"
#include "layer/Exceptions.hpp"
#include "layer/text/WordClass.hpp"

namespace kestrane::text {

namespace {

// The background layout works in slices this long, so typing goes on while it runs.
constexpr std::chrono::milliseconds kLayoutSlice{8};
// Meanwhile the scroll bars follow the row counts this often, not after every slice.
constexpr std::chrono::milliseconds kScrollBarPeriod{250};

// A decoded character in this range is a mark; a unit whose decoding starts with one gets a stop
// between each of its bytes.
constexpr bool IsMark(char32_t u) { return u >= 0xDC00 && u <= 0xDCFF; }

// Marks get a word class of their own, so a run of marks forms one word, apart from the letters
// next to it.
WordClass ClassOf(const Cell& c) { return c.mark ? WordClass::Mark : WordClassOf(c.ch); }

// What a step to undo costs against the budget: its bytes, and its own bookkeeping, so that many
// small steps count too.
std::size_t Cost(const std::string& removed, const std::string& inserted)
{
    // For example, removing 3 bytes and inserting 5 costs 3 + 5 + 64 = 72.
    return removed.size() + inserted.size() + 64;
}

// Text and bytes are compared, encoded and decoded in pieces about this long, so that a large
// paste needs no second copy of itself.
constexpr std::size_t kPiece = 1 << 16;

// Text another program put beside our bytes may have lost the marks ('?' or U+FFFD in their place).
bool SameText(std::u16string_view decoded, std::u16string_view text)
{
    // The lengths must match exactly, since a lost mark is replaced one for one, never dropped.
    if (decoded.size() != text.size())
        return false;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const char16_t d = decoded[i], t = text[i];
        // A position passes if both sides are equal, or if ours is a mark and theirs is '?' or
        // U+FFFD; any other difference fails.
        if (d != t && !(IsMark(d) && (t == u'?' || t == 0xFFFD)))
            return false;
    }
    return true;
}

}  // namespace

TextEditor::TextEditor(Client& client, const GlyphMetrics& metrics) : client_(client), metrics_(metrics)
{
    // The units come from the system code page, and utf16_ takes the layout's codec only after the
    // layout has it.
    text_.SetUnits(CharUnits::ForCharset(os::CodePageName()));
    layout_.SetCodec(os::TextCodec::System());
    layout_.SetMetrics(metrics_);
    utf16_.SetCodec(layout_.Codec());
}

TextEditor::~TextEditor() = default;

// The document.

void TextEditor::SetBytes(std::string_view bytes)
{
    // The new buffer is built with the current units, so it is split the same way as the document
    // it replaces.
    TextBuffer text(text_.Units());
    text.Assign(bytes);
    SetText(std::move(text));
}

void TextEditor::SetText(TextBuffer&& text)
{
    // A buffer split under another code page is split again under the editor's own, so paragraphs
    // and units agree with the codec.
    if (!(text.Units() == text_.Units()))
        text.SetUnits(text_.Units());
    // The client hears of the change before it is made, with the old size removed and the new size
    // inserted.
    client_.TextChanging(0, text_.Size(), text.Size());
    // Swapped, so that the old document can come back should estimating the new one's rows fail.
    std::swap(text_, text);
    try {
        layout_.Reset();
    } catch (...) {
        // The old text goes back and the layout is reset once more, so layout_ matches text_
        // again; undo, caret and view are left as they were.
        std::swap(text_, text);
        layout_.Reset();
        throw;
    }
    // Past this point the swap stands: undo and redo, the caret, the selection and the scroll
    // position all start fresh.
    utf16_.Reset();
    undo_.clear();
    redo_.clear();
    undoBytes_ = 0;
    mergeable_ = false;
    modified_ = false;
    caret_ = anchor_ = 0;
    upstream_ = false;
    goalX_ = -1;
    top_ = {};
    left_ = 0;
    SyncScrollBars();
    client_.LayoutPending();
    client_.Invalidate();
    client_.CaretRectChanged();
    client_.TextChanged();
    ReportSelection(true);
}

void TextEditor::SetCharset(std::string_view charsetName)
{
    ownCodec_ = os::TextCodec::ForCharset(charsetName);
    text_.SetUnits(CharUnits::ForCharset(charsetName));
    layout_.SetCodec(*ownCodec_);
    utf16_.SetCodec(*ownCodec_);
    // Stops depend on the code page's units, so the caret and anchor are moved onto stops of the
    // new one.
    caret_ = Snap(caret_);
    anchor_ = Snap(anchor_);
    // Row numbers from the old layout no longer apply, so the view keeps only its paragraph,
    // clamped to the last one.
    top_ = {std::min(top_.para, text_.Paragraphs() - 1), 0};
    SyncScrollBars();
    client_.LayoutPending();
    client_.Invalidate();
    ReportSelection(true);
}

// The view.

void TextEditor::SetViewport(int width, int height)
{
    // Negative sizes are treated as zero.
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    Relayout();
}

void TextEditor::MetricsChanged() { Relayout(true); }

void TextEditor::SetShift(int x, int y)
{
    // An unchanged shift returns early, with no repaint.
    if (x == shiftX_ && y == shiftY_)
        return;
    shiftX_ = x;
    shiftY_ = y;
    client_.Invalidate();
    client_.CaretRectChanged();
}

void TextEditor::SetWordWrap(bool wrap)
{
    // A wrapped view is never wider than the window (ScrollBarPositions gives it no horizontal
    // range), so the horizontal scroll goes back to 0.
    wrap_ = wrap;
    left_ = 0;
    Relayout();
}

void TextEditor::Relayout(bool metricsChanged)
{
    // The byte offset of the top row's start is taken before the rows change and is looked up
    // again afterwards, so the same text stays at the top. For example, a top row starting at
    // offset 500 becomes whichever new row holds offset 500.
    const std::size_t topOffset = RowRange(top_).first;
    if (metricsChanged)
        layout_.SetMetrics(metrics_);
    layout_.SetWrap(wrap_, WrapWidth());
    top_ = RowOf(topOffset, false);
    SyncScrollBars();
    client_.LayoutPending();
    client_.Invalidate();
    client_.CaretRectChanged();
}

// The margins on both sides and one more pixel are left out; the result is at least 1, even for a
// tiny view.
double TextEditor::WrapWidth() const { return std::max(1, width_ - 2 * kMargin - 1); }

// Only whole rows count, and at least 1: a height of 50 with rows 16 high gives 3.
int TextEditor::VisibleRows() const { return std::max(1, height_ / layout_.RowHeight()); }

TextEditor::RowPos TextEditor::RowOf(std::size_t offset, bool upstream)
{
    // upstream asks for the earlier of two rows when the offset is both the end of one row and the
    // start of the next, as HitTest and MoveVertically set it.
    const std::size_t p = text_.ParagraphOf(offset);
    return {p, layout_.RowAt(p, offset - text_.ParagraphStart(p), upstream)};
}

std::pair<std::size_t, std::size_t> TextEditor::RowRange(RowPos r)
{
    const std::size_t start = text_.ParagraphStart(r.para);
    // A row ends where the next row of its paragraph starts, or else at the paragraph's end, which
    // leaves out the line break bytes.
    const std::size_t end =
        layout_.HasRow(r.para, r.row + 1) ? start + layout_.RowStart(r.para, r.row + 1) : text_.ParagraphEnd(r.para);
    return {start + layout_.RowStart(r.para, r.row), end};
}

// Moves r by rows (negative moves up), crossing paragraphs and stopping at either end of the
// document; returns how many rows it actually moved, e.g. 0 when asked to go down from the last
// row.
long TextEditor::Step(RowPos& r, long rows)
{
    long moved = 0;
    for (; rows > 0; --rows, ++moved) {
        if (layout_.HasRow(r.para, r.row + 1)) {
            ++r.row;
        } else if (r.para + 1 < text_.Paragraphs()) {
            r = {r.para + 1, 0};
        } else {
            break;
        }
    }
    for (; rows < 0; ++rows, ++moved) {
        if (r.row > 0) {
            --r.row;
        } else if (r.para > 0) {
            --r.para;
            r.row = layout_.RowCount(r.para) - 1;
        } else {
            break;
        }
    }
    return moved;
}

void TextEditor::ClampTop()
{
    // top_ first goes onto an existing paragraph and row, since edits and relayouts can remove the
    // ones it held.
    if (top_.para >= text_.Paragraphs())
        top_ = {text_.Paragraphs() - 1, 0};
    if (!layout_.HasRow(top_.para, top_.row))
        top_.row = layout_.RowCount(top_.para) - 1;
    // The last row stays at the bottom while the text fills the view.
    const long below = VisibleRows() - 1;
    RowPos r = top_;
    // If fewer than below rows follow the top, r stops on the last row and steps back below rows
    // from there. For example, with 10 visible rows and 4 rows below the top, Step returns 4 < 9
    // and the top moves up 5 rows.
    if (Step(r, below) < below) {
        Step(r, -below);
        top_ = r;
    }
}

void TextEditor::SetTop(RowPos top)
{
    top_ = top;
    ClampTop();
    SyncScrollBars();
    client_.Invalidate();
}

TextEditor::ScrollBars TextEditor::ScrollBarPositions() const
{
    ScrollBars bars;
    const auto visible = static_cast<std::uint64_t>(VisibleRows());
    const RowIndex& index = layout_.Index();
    // The rows of all paragraphs before the top one, taken from the layout's index, plus the row
    // within it.
    bars.row = index.Before(top_.para) + top_.row;
    // The maximum is total minus visible (100 rows, 20 visible: 80), but never below the current
    // row, so a top past that point still has a place on the bar.
    bars.rowsMax = std::max(index.Total() > visible ? index.Total() - visible : 0, bars.row);
    bars.rowsPage = visible;
    // Without wrap the content is as wide as the widest row measured so far plus both margins and
    // a pixel; with wrap it has no horizontal range.
    const int wide = wrap_ ? 0 : static_cast<int>(std::ceil(layout_.WidestRow())) + 2 * kMargin + 1;
    bars.xMax = std::max(0, wide - width_);
    bars.xPage = width_;
    bars.x = left_;
    return bars;
}

void TextEditor::SyncScrollBars()
{
    // The time is kept for LayOutSome, which holds back further updates until kScrollBarPeriod has
    // passed.
    scrollBarsSynced_ = std::chrono::steady_clock::now();
    // Text that became narrower can leave left_ past the new maximum, so it is pulled back here.
    left_ = std::clamp(left_, 0, ScrollBarPositions().xMax);
    client_.ScrollBarsChanged();
}

void TextEditor::ScrollToRow(std::uint64_t row, bool end)
{
    if (end) {
        const std::size_t last = text_.Paragraphs() - 1;
        // The last row of the last paragraph is requested as the top, and ClampTop then moves it
        // up so that row ends at the bottom of the view.
        SetTop({last, layout_.RowCount(last) - 1});
    } else {
        // The index turns a row counted over the whole document into a paragraph and a row within
        // it.
        const auto [para, r] = layout_.Index().Find(row);
        SetTop({para, r});
    }
    client_.CaretRectChanged();
}

void TextEditor::ScrollToX(int x)
{
    // left_ is not clamped here; the next SyncScrollBars does that.
    left_ = x;
    client_.Invalidate();
    client_.CaretRectChanged();
}

// Scrolls as little as possible: rows are counted from the top down to the caret, up to one view's
// worth; a caret above the top becomes the top, and a caret a view or more below ends up on the
// bottom row.
void TextEditor::EnsureCaretVisible()
{
    const long visible = VisibleRows();
    const RowPos c = RowOf(caret_, upstream_);
    ClampTop();
    RowPos top = top_;
    if (c < top) {
        top = c;
    } else {
        RowPos r = top;
        long d = 0;
        while (r < c && d < visible && Step(r, 1) == 1)
            ++d;
        if (d >= visible) {
            top = c;
            Step(top, -(visible - 1));
        }
    }
    // Horizontal scrolling only happens without wrap. A caret left of the view is placed a quarter
    // width in, one past the right edge three quarters in: with a width of 400 and left_ 0, a
    // caret at x 1000 gives left_ 700.
    if (!wrap_) {
        const auto [start, end] = RowRange(c);
        const double x = layout_.XOf(start, end, caret_);
        layout_.Widen(x);
        const int width = width_ - 2 * kMargin - 1;
        if (x < left_)
            left_ = std::max(0, static_cast<int>(x) - width / 4);
        else if (x > left_ + width)
            left_ = static_cast<int>(x) - width * 3 / 4;
    }
    SetTop(top);
}

bool TextEditor::LayOutSome()
{
    // What the view shows does not change as rows are counted; only the scroll bars do.
    const bool more = layout_.LayOutSome(kLayoutSlice);
    // Returns whether layout work remains; the scroll bars follow when the work ends or when
    // kScrollBarPeriod has passed since the last sync.
    if (!more || std::chrono::steady_clock::now() - scrollBarsSynced_ >= kScrollBarPeriod)
        SyncScrollBars();
    return more;
}

void TextEditor::LayoutAll()
{
    // A slice of an hour lets each call run until the layout finishes, so the loop lays out the
    // whole document.
    while (layout_.LayOutSome(std::chrono::hours(1))) {
    }
    SyncScrollBars();
}

std::vector<std::size_t> TextEditor::RowStarts(std::size_t paragraph)
{
    std::vector<std::size_t> out;
    // Row starts come from the layout relative to the paragraph and are turned into document
    // offsets.
    for (std::uint32_t s : layout_.Rows(paragraph))
        out.push_back(text_.ParagraphStart(paragraph) + s);
    return out;
}

// Painting.

void TextEditor::PaintRows(const std::function<void(const PaintRow&)>& draw)
{
    // Draws rows from the top down until y passes the view's height or the document runs out. Each
    // row is shaped only for the x range the view shows, starting a little to the left of it.
    ClampTop();
    const int rh = layout_.RowHeight();
    const RowPos caretRow = RowOf(caret_, upstream_);
    const std::size_t selFrom = SelectionStart(), selTo = SelectionEnd();
    RowPos r = top_;
    std::size_t lastPara = r.para;
    for (int y = shiftY_; y < height_; y += rh) {
        const auto [start, end] = RowRange(r);
        const bool last = !layout_.HasRow(r.para, r.row + 1);
        layout_.Shape(start, end, shaped_, left_ - kMargin - shiftX_ - 2 * rh, left_ + width_ - shiftX_);
        std::optional<double> caretX;
        if (r == caretRow) {
            // A blank hanging past the right edge leaves the caret at the edge.
            double x = TextLeft() + layout_.XOf(start, end, caret_);
            if (wrap_)
                x = std::min(x, width_ - 1.0 + shiftX_);
            caretX = x;
        }
        // The fifth field is set for the last row of a paragraph that is not the end of the
        // document when the selection covers the line break after it.
        draw({shaped_, y, last, last && end < text_.Size() && selFrom <= end && selTo > end, caretX});
        lastPara = r.para;
        if (Step(r, 1) == 0)
            break;
    }
    // The paragraphs just painted and the caret's paragraph are passed to the layout's Trim.
    layout_.Trim(top_.para, lastPara, caretRow.para);
    SyncScrollBars();
}

TextEditor::Rect TextEditor::CaretRect() { return RectAt(caret_, upstream_); }

// The width reaches to the next stop when that stop is on the same row; at a row's or paragraph's
// end it is a space's width. It is rounded to at least 1 pixel.
TextEditor::Rect TextEditor::CharRect(std::size_t pos)
{
    pos = Snap(pos);
    Rect rect = RectAt(pos, false);
    const auto [start, end] = RowRange(RowOf(pos, false));
    const std::size_t next = NextStop(pos);
    const double width = next <= end && next > pos ? layout_.XOf(start, end, next) - layout_.XOf(start, end, pos)
                                                   : SpaceWidth();
    rect.width = std::max(1, static_cast<int>(std::lround(width)));
    return rect;
}

std::size_t TextEditor::OffsetAt(int x, int y)
{
    bool upstream = false;
    return HitTest(x, y, upstream);
}

// d counts rows from the top to pos, and the count stops just past the visible rows. A position
// above the top gets -1, so its rectangle sits one row above the view, and one far below sits just
// under it.
TextEditor::Rect TextEditor::RectAt(std::size_t pos, bool upstream)
{
    const int rh = layout_.RowHeight();
    const RowPos c = RowOf(pos, upstream);
    RowPos r = top_;
    long d = 0;
    if (c < r) {
        d = -1;
    } else {
        while (r < c && d <= VisibleRows() && Step(r, 1) == 1)
            ++d;
    }
    const auto [start, end] = RowRange(c);
    const double x = layout_.XOf(start, end, pos);
    return {kMargin - left_ + shiftX_ + static_cast<int>(x), static_cast<int>(d) * rh + shiftY_, 1, rh};
}

std::size_t TextEditor::HitTest(int x, int y, bool& upstream)
{
    x -= shiftX_;
    y -= shiftY_;
    const int rh = layout_.RowHeight();
    RowPos r = top_;
    // A negative y means one row above the top; otherwise y / rh rows down (y 40 with rows 16 high
    // is 2). Step stops at the last row, so a click below the text lands there.
    Step(r, y >= 0 ? y / rh : -1);
    const auto [start, end] = RowRange(r);
    const std::size_t pos = layout_.OffsetAt(start, end, x - kMargin + left_);
    // A hit at the end of a row that has a following row in the same paragraph is upstream, so the
    // caret stays at this row's end.
    upstream = pos == end && layout_.HasRow(r.para, r.row + 1);
    return pos;
}

// Caret stops and words.

std::size_t TextEditor::Snap(std::size_t pos) const
{
    // Offsets past the paragraph's end, inside its line break, snap back to that end. Paragraph
    // starts and ends are always stops.
    pos = std::min(pos, text_.Size());
    const std::size_t p = text_.ParagraphOf(pos);
    const std::size_t end = text_.ParagraphEnd(p);
    if (pos > end)
        return end;
    if (pos == end || pos == text_.ParagraphStart(p))
        return pos;
    const std::size_t unit = text_.UnitStartBefore(pos + 1);
    if (unit == pos)
        return pos;
    // Inside a unit: a stop only between the marks of its bytes.
    const std::string bytes = text_.Read(unit, text_.UnitLength(unit));
    return IsMark(Decode(bytes)[0]) ? pos : unit;
}

std::size_t TextEditor::NextStop(std::size_t pos)
{
    const std::size_t p = text_.ParagraphOf(pos);
    // From a paragraph's end the caret steps over the whole line break to the next paragraph's
    // start, or to the document's end.
    if (pos >= text_.ParagraphEnd(p))
        return p + 1 < text_.Paragraphs() ? text_.ParagraphStart(p + 1) : text_.Size();
    const std::size_t unit = text_.UnitStartBefore(pos + 1);
    const std::size_t length = text_.UnitLength(unit);
    // Inside a unit of marks, or on a one-byte unit, the next stop is one byte on; at the start of
    // a longer unit it is one byte on only for marks, else past the whole unit.
    if (unit < pos || length == 1)
        return pos + 1;
    return IsMark(Decode(text_.Read(unit, length))[0]) ? pos + 1 : unit + length;
}

std::size_t TextEditor::PrevStop(std::size_t pos)
{
    const std::size_t p = text_.ParagraphOf(pos);
    // Works like NextStop, backwards: a paragraph's start goes back to the previous paragraph's
    // end, skipping its line break.
    if (pos > text_.ParagraphEnd(p))
        return text_.ParagraphEnd(p);
    if (pos == text_.ParagraphStart(p))
        return p > 0 ? text_.ParagraphEnd(p - 1) : 0;
    const std::size_t unit = text_.UnitStartBefore(pos);
    const std::size_t length = text_.UnitLength(unit);
    if (unit + length > pos || length == 1)
        return pos - 1;
    return IsMark(Decode(text_.Read(unit, length))[0]) ? pos - 1 : unit;
}

// The run of like characters that holds the cell at pos (a cell, not a paragraph's end).
std::pair<std::size_t, std::size_t> TextEditor::RunAround(std::size_t pos)
{
    const std::size_t p = text_.ParagraphOf(pos);
    const std::size_t start = text_.ParagraphStart(p), end = text_.ParagraphEnd(p);
    // Its start: look back a little first, further only while the run reaches back past that.
    std::size_t runStart = start;
    std::optional<WordClass> cls;
    for (std::size_t window = 256;; window *= 8) {
        // The scan starts from a point text_.SyncBefore gives for pos - window, and never before
        // the paragraph's start.
        const std::size_t from = pos - start > window ? text_.SyncBefore(pos - window, start) : start;
        cls.reset();
        layout_.VisitCells(from, end, [&](const Cell& c) {
            if (c.offset > pos)
                return false;
            if (const WordClass k = ClassOf(c); k != cls) {
                runStart = c.offset;
                cls = k;
            }
            return true;
        });
        if (runStart > from || from == start)
            break;
    }
    std::size_t runEnd = end;
    // The run ends at the first cell from pos on whose class differs, or else at the paragraph's
    // end.
    layout_.VisitCells(pos, end, [&](const Cell& c) {
        if (ClassOf(c) == cls)
            return true;
        runEnd = c.offset;
        return false;
    });
    return {runStart, runEnd};
}

// Whether the cell at pos is a blank.
bool TextEditor::BlankAt(std::size_t pos)
{
    bool blank = false;
    // Only the first cell in range is looked at; a range with no cell reports false.
    layout_.VisitCells(pos, NextStop(pos), [&](const Cell& c) {
        blank = ClassOf(c) == WordClass::Blank;
        return false;
    });
    return blank;
}

std::size_t TextEditor::WordLeft(std::size_t pos)
{
    const std::size_t start = text_.ParagraphStart(text_.ParagraphOf(pos));
    // At a paragraph's start the move crosses the line break to the previous paragraph's end.
    if (pos <= start)
        return PrevStop(pos);
    const std::size_t before = PrevStop(pos);
    std::size_t s = RunAround(before).first;
    // From after blanks, the word before them.
    if (BlankAt(before) && s > start)
        s = RunAround(PrevStop(s)).first;
    return s;
}

std::size_t TextEditor::WordRight(std::size_t pos)
{
    const std::size_t end = text_.ParagraphEnd(text_.ParagraphOf(pos));
    // At a paragraph's end the move crosses the line break.
    if (pos >= end)
        return NextStop(pos);
    std::size_t e = RunAround(pos).second;
    // A word move lands after the blanks that follow the word.
    if (e < end && BlankAt(e) && !BlankAt(pos))
        e = RunAround(e).second;
    return e;
}

std::pair<std::size_t, std::size_t> TextEditor::PieceAt(Piece piece, std::size_t pos)
{
    pos = Snap(pos);
    const std::size_t size = text_.Size();
    const auto breakOrEnd = [&](std::size_t p) {
        return p + 1 < text_.Paragraphs() ? text_.ParagraphStart(p + 1) : size;
    };
    switch (piece) {
    case Piece::Character:
        return {pos, pos < size ? NextStop(pos) : pos};
    case Piece::Word: {
        // At the document's end the word is the one before; an empty document has no word at all.
        if (pos == size) {
            if (pos == 0)
                return {0, 0};
            pos = PrevStop(pos);
        }
        const std::size_t p = text_.ParagraphOf(pos);
        // At a paragraph's end the word is the line break, up to the next paragraph's start.
        if (pos == text_.ParagraphEnd(p))
            return {pos, breakOrEnd(p)};
        return RunAround(pos);
    }
    case Piece::Row: {
        const RowPos r = RowOf(pos, false);
        const auto [start, end] = RowRange(r);
        // A paragraph's last row also takes its line break; other rows end where the next row
        // starts.
        return {start, layout_.HasRow(r.para, r.row + 1) ? end : breakOrEnd(r.para)};
    }
    case Piece::Paragraph: {
        const std::size_t p = text_.ParagraphOf(pos);
        return {text_.ParagraphStart(p), breakOrEnd(p)};
    }
    }
    // Only reached with a value outside the enumeration.
    return {pos, pos};
}

// Caret and selection.

void TextEditor::MoveCaretTo(std::size_t pos, bool extend, bool upstream)
{
    caret_ = pos;
    if (!extend)
        anchor_ = pos;
    upstream_ = upstream;
    // Any explicit move forgets the goal column, and a following keystroke starts a new undo step.
    goalX_ = -1;
    mergeable_ = false;
    EnsureCaretVisible();
    client_.CaretMoved();
    client_.Invalidate();
    client_.CaretRectChanged();
    ReportSelection(false);
}

void TextEditor::ReportSelection(bool textChanged)
{
    const std::pair range{SelectionStart(), SelectionEnd()};
    const bool empty = range.first == range.second;
    // All empty selections count as the same, so moving a bare caret from 5 to 6 reports nothing.
    // A non-empty range is reported again after a text change even if its offsets did not move.
    if (empty ? reported_.first == reported_.second : range == reported_ && !textChanged)
        return;
    reported_ = range;
    client_.SelectionChanged();
}

void TextEditor::MoveVertically(long rows, bool extend)
{
    RowPos r = RowOf(caret_, upstream_);
    // The goal column is taken once and kept across a series of vertical moves, so passing a short
    // row does not pull the caret left for good.
    if (goalX_ < 0) {
        const auto [start, end] = RowRange(r);
        goalX_ = layout_.XOf(start, end, caret_);
    }
    const double goal = goalX_;
    const long moved = Step(r, rows);
    // A page move shifts the top by as many rows as the caret actually moved, which is fewer near
    // either end of the document.
    if (std::abs(rows) > 1) {
        // A page move scrolls the view by as much as the caret moves.
        RowPos top = top_;
        Step(top, rows < 0 ? -moved : moved);
        SetTop(top);
    }
    const auto [start, end] = RowRange(r);
    const std::size_t pos = layout_.OffsetAt(start, end, goal);
    MoveCaretTo(pos, extend, pos == end && layout_.HasRow(r.para, r.row + 1));
    // MoveCaretTo clears goalX_, so it is put back for the next vertical move.
    goalX_ = goal;
}

void TextEditor::MoveCaret(Unit unit, Direction direction, bool extend)
{
    const bool forward = direction == Direction::Forward;
    switch (unit) {
    case Unit::Character:
        // A left or right move with a selection and no extension collapses the selection to its
        // matching edge instead of moving past it.
        if (caret_ != anchor_ && !extend)
            MoveCaretTo(forward ? SelectionEnd() : SelectionStart(), false);
        else
            MoveCaretTo(forward ? NextStop(caret_) : PrevStop(caret_), extend);
        break;
    case Unit::Word:
        MoveCaretTo(forward ? WordRight(caret_) : WordLeft(caret_), extend);
        break;
    case Unit::RowEdge: {
        const RowPos r = RowOf(caret_, upstream_);
        if (forward)
            MoveCaretTo(RowRange(r).second, extend, layout_.HasRow(r.para, r.row + 1));
        else
            MoveCaretTo(RowRange(r).first, extend);
        break;
    }
    case Unit::Row:
        MoveVertically(forward ? 1 : -1, extend);
        break;
    case Unit::Page:
        MoveVertically(forward ? VisibleRows() : -VisibleRows(), extend);
        break;
    case Unit::Document:
        MoveCaretTo(forward ? text_.Size() : 0, extend);
        break;
    }
}

void TextEditor::SetSelection(std::size_t anchor, std::size_t caret)
{
    // Both ends are moved onto stops before the move; extend keeps the anchor.
    anchor_ = Snap(anchor);
    MoveCaretTo(Snap(caret), true);
}

std::string TextEditor::SelectedBytes() const { return text_.Read(SelectionStart(), SelectionEnd() - SelectionStart()); }

void TextEditor::SelectAll()
{
    anchor_ = 0;
    MoveCaretTo(text_.Size(), true);
}

// The pointer.

void TextEditor::PointAt(int x, int y, bool extend)
{
    bool upstream = false;
    const std::size_t pos = HitTest(x, y, upstream);
    MoveCaretTo(pos, extend, upstream);
}

void TextEditor::DragTo(int x, int y) { PointAt(x, y, true); }

void TextEditor::AutoScroll(int x, int y)
{
    RowPos top = top_;
    if (y < 0)
        Step(top, -1);
    else if (y >= height_)
        Step(top, 1);
    SetTop(top);
    DragTo(x, y);
}

void TextEditor::SelectWordAt(int x, int y)
{
    bool upstream = false;
    std::size_t pos = HitTest(x, y, upstream);
    const std::size_t p = text_.ParagraphOf(pos);
    if (pos == text_.ParagraphEnd(p)) {
        if (pos == text_.ParagraphStart(p))
            return;
        pos = PrevStop(pos);
    }
    const auto [start, end] = RunAround(pos);
    anchor_ = start;
    MoveCaretTo(end, true);
}

// Editing.

void TextEditor::Apply(std::size_t pos, std::size_t n, std::string bytes, EditKind kind)
{
    // NUL bytes never enter the document. An edit with nothing to remove or insert does nothing at
    // all.
    std::erase(bytes, '\0');
    if (n == 0 && bytes.empty())
        return;
    // An edit that would pass capacity_ leaves the document as it is and is only reported through
    // EditRefused.
    if (text_.Size() - n + bytes.size() > capacity_) {
        client_.EditRefused();
        return;
    }
    const std::size_t inserted = bytes.size();
    // The removed bytes and the caret and anchor from before the edit are read before the
    // replacement, for Undo.
    Edit e{pos, text_.Read(pos, n), std::move(bytes), anchor_, caret_, kind};
    ReplaceBytes(pos, n, e.inserted);
    caret_ = anchor_ = Snap(pos + inserted);
    upstream_ = false;
    goalX_ = -1;
    Remember(std::move(e), n, kind);
    // Only typing, backspace and delete may merge with the next step of the same kind; every other
    // edit stands alone.
    mergeable_ = kind != EditKind::Other;
    Changed();
}

void TextEditor::Remember(Edit&& e, std::size_t n, EditKind kind)
{
    // A new edit drops the redo steps, along with their cost.
    for (const Edit& r : redo_)
        undoBytes_ -= Cost(r.removed, r.inserted);
    redo_.clear();
    // The last step's cost is taken out while it may change, then added back whether it is
    // extended or left as it was.
    Edit* last = mergeable_ && !undo_.empty() && undo_.back().kind == kind ? &undo_.back() : nullptr;
    if (last)
        undoBytes_ -= Cost(last->removed, last->inserted);
    // Typing that continues where the last typing ended is appended: "a" at 5 then "b" at 6
    // becomes one step inserting "ab" at 5.
    if (last && kind == EditKind::Typing && n == 0 && last->pos + last->inserted.size() == e.pos) {
        last->inserted += e.inserted;
    } else if (last && kind == EditKind::Backspace && e.pos + n == last->pos) {
        last->removed.insert(0, e.removed);
        last->pos = e.pos;
    } else if (last && kind == EditKind::Delete && e.pos == last->pos) {
        last->removed += e.removed;
    } else {
        if (last)
            undoBytes_ += Cost(last->removed, last->inserted);
        undo_.push_back(std::move(e));
        last = &undo_.back();
    }
    undoBytes_ += Cost(last->removed, last->inserted);
    TrimUndo();
}

void TextEditor::TrimUndo()
{
    // The oldest steps go first, but the newest one is always kept, even when it alone is over
    // budget.
    while (undoBytes_ > kUndoBudget && undo_.size() > 1) {
        undoBytes_ -= Cost(undo_.front().removed, undo_.front().inserted);
        undo_.pop_front();
    }
}

void TextEditor::ReplaceBytes(std::size_t pos, std::size_t n, std::string_view bytes)
{
    // The top row keeps showing the same text.
    std::size_t topOffset = RowRange(top_).first;
    // The top row's start follows the edit: past the replaced range it shifts by the change in
    // length (top 100, 5 bytes at 10 replaced by 2, gives 97), and inside the range it moves to
    // pos.
    if (topOffset >= pos + n)
        topOffset = topOffset - n + bytes.size();
    else if (topOffset > pos)
        topOffset = pos;
    // The client hears of the change before text_ changes.
    client_.TextChanging(pos, n, bytes.size());
    const TextBuffer::Change change = text_.Replace(pos, n, bytes);
    utf16_.Edited(pos, n, bytes.size());
    try {
        layout_.Edited(change, pos, n, bytes.size());
    } catch (...) {
        // If the layout fails the text has already changed, so the layout starts over from it
        // before the error goes on.
        layout_.Reset();
        throw;
    }
    top_ = RowOf(Snap(topOffset), false);
    modified_ = true;
}

void TextEditor::DeleteTo(std::size_t other, EditKind kind)
{
    // A selection is deleted whole, as an edit that never merges; otherwise the bytes between the
    // caret and other are deleted.
    if (caret_ != anchor_)
        Apply(SelectionStart(), SelectionEnd() - SelectionStart(), {}, EditKind::Other);
    else
        Apply(std::min(caret_, other), std::max(caret_, other) - std::min(caret_, other), {}, kind);
}

void TextEditor::Changed()
{
    // The view scrolls to the caret first, so the notices that follow describe the final view.
    EnsureCaretVisible();
    client_.LayoutPending();
    client_.CaretMoved();
    client_.Invalidate();
    client_.CaretRectChanged();
    client_.TextChanged();
    ReportSelection(true);
}

void TextEditor::Type(std::u16string_view text)
{
    // Typed text replaces the selection, if there is one.
    Apply(SelectionStart(), SelectionEnd() - SelectionStart(), Encode(text), EditKind::Typing);
}

void TextEditor::Enter() { Type(u"\n"); }

void TextEditor::Backspace(Unit unit)
{
    DeleteTo(unit == Unit::Word ? WordLeft(caret_) : PrevStop(caret_), EditKind::Backspace);
}

void TextEditor::Delete(Unit unit)
{
    DeleteTo(unit == Unit::Word ? WordRight(caret_) : NextStop(caret_), EditKind::Delete);
}

void TextEditor::ReplaceSelection(std::string_view bytes)
{
    Apply(SelectionStart(), SelectionEnd() - SelectionStart(), std::string(bytes), EditKind::Other);
}

void TextEditor::Undo()
{
    if (undo_.empty())
        return;
    Edit& e = undo_.back();
    // The removed bytes go back over the inserted ones, and caret and anchor return to where they
    // were before the edit.
    ReplaceBytes(e.pos, e.inserted.size(), e.removed);
    anchor_ = Snap(e.anchorBefore);
    caret_ = Snap(e.caretBefore);
    upstream_ = false;
    goalX_ = -1;
    redo_.push_back(std::move(e));
    undo_.pop_back();
    mergeable_ = false;
    Changed();
}

void TextEditor::Redo()
{
    if (redo_.empty())
        return;
    Edit& e = redo_.back();
    ReplaceBytes(e.pos, e.removed.size(), e.inserted);
    // Redo leaves the caret just after the inserted bytes, as Apply did.
    caret_ = anchor_ = Snap(e.pos + e.inserted.size());
    upstream_ = false;
    goalX_ = -1;
    undo_.push_back(std::move(e));
    redo_.pop_back();
    mergeable_ = false;
    Changed();
}

// Text from outside becomes bytes: any line break a CR LF, characters the code page lacks '?'.
std::string TextEditor::Encode(std::u16string_view text) const
{
    std::string out;
    std::u16string t;
    t.reserve(std::min(text.size(), kPiece + 1));
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR, or a CR LF pair, becomes a single '\n' before encoding.
        if (text[i] == u'\r') {
            t += u'\n';
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else {
            t += text[i];
        }
        // A piece ends between characters, never inside a surrogate pair.
        if (t.size() >= kPiece && !(t.back() >= 0xD800 && t.back() < 0xDC00)) {
            out += layout_.Codec().Encode(t);
            t.clear();
        }
    }
    out += layout_.Codec().Encode(t);
    return out;
}

// The clipboard.

TextEditor::ClipboardData TextEditor::DataOf(std::size_t from, std::size_t to) const
{
    // The range is clamped to the document, and from is never past to.
    to = std::min(to, text_.Size());
    from = std::min(from, to);
    ClipboardData data;
    data.bytes = text_.Read(from, to - from);
    data.text = Decode(data.bytes);
    return data;
}

std::optional<TextEditor::ClipboardData> TextEditor::Copy() const
{
    if (caret_ == anchor_)
        return std::nullopt;
    return DataOf(SelectionStart(), SelectionEnd());
}

std::optional<TextEditor::ClipboardData> TextEditor::Cut()
{
    // Without a selection Copy returns nothing and the delete is empty, so Apply does nothing.
    std::optional<ClipboardData> data = Copy();
    DeleteTo(caret_, EditKind::Other);
    return data;
}

// The bytes a paste puts in: the clipboard's bytes only while they still go with the text beside
// them (a program of another code page cannot use them), else the text encoded. They are decoded
// a piece at a time, each cut where a character ends and no CR waits for its LF.
std::string TextEditor::PastedBytes(std::u16string_view text, std::optional<std::string_view> bytes) const
{
    // Without clipboard bytes the text is always encoded.
    if (!bytes)
        return Encode(text);
    const CharUnits& units = text_.Units();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes->data());
    std::size_t at = 0, done = 0;
    bool same = true;
    while (same && at < bytes->size()) {
        std::size_t cut = at;
        // A piece grows by whole units until it reaches kPiece, and goes on while its last byte is
        // a CR, so a CR LF pair is never split.
        while (cut < bytes->size() && (cut - at < kPiece || p[cut - 1] == '\r'))
            cut += units.Length(p + cut, bytes->size() - cut);
        const std::u16string decoded = Decode(bytes->substr(at, cut - at));
        // Each piece must match the next stretch of the text; bytes that decode to 10 characters
        // beside a text of 12 fail at the end, since done differs.
        same = done + decoded.size() <= text.size() && SameText(decoded, text.substr(done, decoded.size()));
        done += decoded.size();
        at = cut;
    }
    if (same && done == text.size())
        return std::string(*bytes);
    return Encode(text);
}

// A paste is done whole or not at all, and told: unlike a keystroke, it may be large, and a beep
// would leave the user wondering where it went.
void TextEditor::CheckPaste(std::size_t replaced, std::size_t pasted) const
{
    // The paste is refused with an error before anything changes.
    if (text_.Size() - replaced + pasted > capacity_)
        throw EInvalidOperation(ProgramText(Msg::MemoTooLarge));
}

void TextEditor::Paste(std::u16string_view text, std::optional<std::string_view> bytes)
{
    PasteBytes(PastedBytes(text, bytes));
}

void TextEditor::PasteBytes(std::string bytes)
{
    if (bytes.empty())
        return;
    // The check comes first, so Apply's own capacity test never refuses a paste quietly.
    const std::size_t from = SelectionStart(), n = SelectionEnd() - SelectionStart();
    CheckPaste(n, bytes.size());
    Apply(from, n, std::move(bytes), EditKind::Other);
}

void TextEditor::PasteAt(int x, int y, const ClipboardData& clipboard)
{
    PasteBytesAt(x, y, PastedBytes(clipboard.text, clipboard.bytes));
}

void TextEditor::PasteBytesAt(int x, int y, std::string bytes)
{
    if (bytes.empty())
        return;
    // The bytes go in at the point, not over the selection: the caret moves there first, which
    // collapses the selection.
    CheckPaste(0, bytes.size());
    PointAt(x, y, false);
    Apply(caret_, 0, std::move(bytes), EditKind::Other);
}

// The context menu.

bool TextEditor::CanDo(Command command, bool clipboardHasText) const
{
    switch (command) {
    case Command::Undo:
        return CanUndo();
    case Command::Cut:
    case Command::Copy:
    case Command::Delete:
        return caret_ != anchor_;
    case Command::Paste:
        return clipboardHasText;
    case Command::SelectAll:
        // Select All is offered only for a non-empty document that is not already wholly selected.
        return text_.Size() > 0 && SelectionEnd() - SelectionStart() < text_.Size();
    }
    return false;
}

std::optional<TextEditor::ClipboardData> TextEditor::Do(Command command, const ClipboardData& clipboard)
{
    // The clipboard counts as holding text if either its text or its bytes are non-empty.
    const bool hasText = !clipboard.text.empty() || !clipboard.bytes.empty();
    if (!CanDo(command, hasText))
        return std::nullopt;
    switch (command) {
    case Command::Undo:
        Undo();
        break;
    case Command::Cut:
        return Cut();
    case Command::Copy:
        return Copy();
    case Command::Paste:
        Paste(clipboard.text, clipboard.bytes);
        break;
    case Command::Delete:
        DeleteTo(caret_, EditKind::Other);
        break;
    case Command::SelectAll:
        SelectAll();
        break;
    }
    // Only Cut and Copy return clipboard data.
    return std::nullopt;
}

void TextEditor::MenuPointAt(int x, int y)
{
    bool upstream = false;
    const std::size_t pos = HitTest(x, y, upstream);
    // A context click inside a selection keeps the selection, so the menu acts on it.
    if (caret_ != anchor_ && pos >= SelectionStart() && pos <= SelectionEnd())
        return;
    MoveCaretTo(pos, false, upstream);
}

// The input method.

void TextEditor::SetPreedit(std::u16string text, std::size_t cursor)
{
    preedit_ = std::move(text);
    // The cursor is clamped to the preedit text's length.
    preeditCursor_ = std::min(cursor, preedit_.size());
    client_.Invalidate();
}

std::u16string TextEditor::CaretRowText()
{
    // The caret's row decoded to UTF-16, for the input method.
    const auto [start, end] = RowRange(RowOf(caret_, upstream_));
    return Decode(text_.Read(start, end - start));
}

std::size_t TextEditor::CaretRowIndex(bool anchor)
{
    const auto [start, end] = RowRange(RowOf(caret_, upstream_));
    // The anchor is clamped to the caret's row; the result counts UTF-16 code units from the row's
    // start, e.g. 3 for an offset three one-byte characters in.
    const std::size_t at = anchor ? std::clamp(anchor_, start, end) : caret_;
    return Decode(text_.Read(start, at - start)).size();
}

std::u16string TextEditor::SelectedText(std::size_t limit) const
{
    const std::size_t n = SelectionEnd() - SelectionStart();
    // A selection of more than limit bytes gives an empty string rather than a partial one.
    return n <= limit ? Decode(text_.Read(SelectionStart(), n)) : std::u16string();
}

}  // namespace kestrane::text
