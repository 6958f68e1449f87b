#pragma once
// The text area's editing model, the same under every backend: a backend paints it, feeds it
// input and connects the clipboard and input methods, and the model tells it what to update.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/TextBuffer.hpp"
#include "layer/TextCodec.hpp"
#include "layer/text/GlyphMetrics.hpp"
#include "layer/text/TextLayout.hpp"
#include "layer/text/Utf16Index.hpp"

namespace kestrane::text {

// A multi-line plain text area whose document is a byte string in the code page, with CR LF line
// breaks. It shows the bytes decoded (a byte that does not decode as a mark with its value), wraps
// rows at the view's width, and edits the bytes themselves: every byte an edit does not touch
// stays. Positions are byte offsets; the caret stops between characters, between the bytes of
// marks and never inside a CR LF. Coordinates are pixels of the view's text area (its viewport),
// whose left edge stands kMargin pixels before the text.
class TextEditor {
public:
    // What the model asks of the view showing it. The model has no timers of its own: it calls
    // these only from inside the functions the view calls.
    class Client {
    public:
        virtual ~Client() = default;
        // What the view shows changed (rows, selection, caret, preedit): paint it again, in full.
        virtual void Invalidate() = 0;
        // The scroll bars' ranges or positions changed: set them from ScrollBarPositions().
        virtual void ScrollBarsChanged() = 0;
        // The caret moved, or the text changed under it: show the caret at once (restart its
        // blinking).
        virtual void CaretMoved() = 0;
        // Where the caret stands in the view may have changed (CaretRect()): tell an input method.
        virtual void CaretRectChanged() = 0;
        // The bytes changed.
        virtual void TextChanged() = 0;
        // Rows are left to lay out: call LayOutSome() when idle until it returns false.
        virtual void LayoutPending() = 0;
        // An edit was refused, as the text would grow past Capacity(): a beep.
        virtual void EditRefused() = 0;
        // The selected range changed, or the text under a selection did; not called while the
        // selection stays empty, however the caret moves.
        virtual void SelectionChanged() {}
        // Bytes [pos, pos + removed) are about to give way to `inserted` bytes; TextChanged follows
        // once they have, unless the edit fails. For views that tell others what changed.
        virtual void TextChanging(std::size_t /*pos*/, std::size_t /*removed*/, std::size_t /*inserted*/) {}
    };

    // The commands of the text area's context menu, in the menu's order.
    enum class Command { Undo, Cut, Copy, Paste, Delete, SelectAll };
    // A menu item: its caption ('&' before the access key), the shortcut shown beside it, and
    // whether a separator stands before it.
    struct CommandItem {
        Command command;
        const char* caption;
        const char* shortcut;
        bool separatorBefore;
    };
    static constexpr CommandItem kCommands[] = {
        {Command::Undo, "&Undo", "Ctrl+Z", false},
        {Command::Cut, "Cu&t", "Ctrl+X", true},
        {Command::Copy, "&Copy", "Ctrl+C", false},
        {Command::Paste, "&Paste", "Ctrl+V", false},
        {Command::Delete, "&Delete", "Del", false},
        {Command::SelectAll, "Select &All", "Ctrl+A", true},
    };

    // What a caret move goes by. Backward/Forward mean: Character Left/Right (a selection
    // collapses to its edge first), Word Ctrl+Left/Right, RowEdge Home/End of the caret's row,
    // Row Up/Down, Page Page Up/Down (the view scrolls along), Document to the start/the end.
    enum class Unit { Character, Word, RowEdge, Row, Page, Document };
    enum class Direction { Backward, Forward };
    // The pieces assistive technology reads the text by: a character (a line break one, each byte
    // of a mark one), a word (a run of one class, a line break a run of its own), a row as shown
    // (with the line break that ends its paragraph), a paragraph (with its line break).
    enum class Piece { Character, Word, Row, Paragraph };

    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
    };
    // Both scroll bars, as a view sets them: each ranges from 0 to its maximum, with a page step.
    struct ScrollBars {
        std::uint64_t rowsMax = 0;  // vertical, in rows
        std::uint64_t rowsPage = 1;
        std::uint64_t row = 0;
        int xMax = 0;  // horizontal, in pixels; 0 while rows wrap
        int xPage = 0;
        int x = 0;
    };
    // One row to paint: its cells (at TextLeft() + cell.x), its top, whether a line break ends it
    // (then, with lineBreakSelected, a selected break is drawn after the text as a space of
    // SpaceWidth()), and where the caret stands on it, if it does.
    struct PaintRow {
        const ShapedRow& shaped;
        int y;
        bool lastOfParagraph;
        bool lineBreakSelected;
        std::optional<double> caretX;
    };
    // Text as it goes to the clipboard: the decoded text for every program, and the bytes
    // themselves under kBytesFormat, so that marks come back as the bytes they stand for.
    struct ClipboardData {
        std::u16string text;
        std::string bytes;
    };

    // Pixels between the view's left edge and the text, and on the right of it.
    static constexpr int kMargin = 3;
    // The clipboard format of the bytes.
    static constexpr const char* kBytesFormat = "application/x-kestrane-bytes";
    // What undo and redo keep at most, in bytes of text removed and inserted (plus a little for each
    // step): beyond it the oldest steps are forgotten. The newest step is kept whatever its size.
    static constexpr std::size_t kUndoBudget = 64 << 20;

    // Reads the locale's code page and measures with `metrics`, which must outlive the editor.
    TextEditor(Client& client, const GlyphMetrics& metrics);
    ~TextEditor();
    TextEditor(const TextEditor&) = delete;
    TextEditor& operator=(const TextEditor&) = delete;

    // The document.

    // Replaces the document; no undo history, caret at the start, not modified. Throws
    // std::length_error beyond TextBuffer::kMaxSize, leaving the document as it was.
    void SetBytes(std::string_view bytes);
    // The same with a document built elsewhere, which the editor takes over (and reads by its own
    // code page, should the document's differ).
    void SetText(TextBuffer&& text);
    const TextBuffer& Text() const { return text_; }
    std::string Bytes() const { return text_.Bytes(); }
    std::size_t Size() const { return text_.Size(); }
    bool Modified() const { return modified_; }
    void SetModified(bool modified) { modified_ = modified; }
    // The code page the bytes are in; the locale's unless set.
    void SetCharset(std::string_view charsetName);
    const os::TextCodec& Codec() const { return layout_.Codec(); }

    // The view.

    // The viewport's size in pixels; rows wrap at its width.
    void SetViewport(int width, int height);
    // The metrics measure differently now (another font).
    void MetricsChanged();
    void SetWordWrap(bool wrap);
    bool WordWrap() const { return wrap_; }
    int RowHeight() const { return layout_.RowHeight(); }
    int Ascent() const { return layout_.Ascent(); }
    // Rows that fit the viewport whole (at least 1).
    int VisibleRows() const;
    ScrollBars ScrollBarPositions() const;
    // The vertical bar was moved to `row`; with `end`, to its end, which is the text's end
    // whatever the estimates above say.
    void ScrollToRow(std::uint64_t row, bool end);
    // The horizontal bar was moved.
    void ScrollToX(int x);
    // Lays out rows for a slice of time short enough that typing goes on meanwhile (the view calls
    // it when idle after LayoutPending()); false once every row is laid out. The scroll bars follow
    // a few times a second meanwhile.
    bool LayOutSome();
    // Lays out every row now.
    void LayoutAll();
    std::uint64_t RowCount() { return layout_.Index().Total(); }
    // The offsets at which a paragraph's rows begin.
    std::vector<std::size_t> RowStarts(std::size_t paragraph);

    // Painting.

    // Calls draw for each row from the top of the view down to its height, then updates the
    // scroll bars to what was laid out on the way.
    void PaintRows(const std::function<void(const PaintRow&)>& draw);
    // Where x = 0 of a row stands in the viewport.
    double TextLeft() const { return kMargin - left_ + shiftX_; }
    // Displaces what the view shows by (x, y) pixels, as a picture is moved: rows, caret, the points
    // the pointer reaches and the rectangles reported all follow; the scrolling does not change.
    void SetShift(int x, int y);
    double SpaceWidth() { return layout_.CharWidth(' '); }
    // The caret, one pixel wide, in the viewport (above or below it when scrolled out of view).
    Rect CaretRect();
    // The character at a caret stop (a space's width for a line break or the end), likewise.
    Rect CharRect(std::size_t pos);
    // The caret stop nearest to a point of the viewport.
    std::size_t OffsetAt(int x, int y);
    // Positions as indexes into the decoded text in UTF-16 code units, as accessibility counts them.
    Utf16Index& Utf16() { return utf16_; }
    // The piece that holds the caret stop at pos (clamped to the text), as [start, end). At the end
    // of the text a character is empty, a word the one before the end (if any), a row or a
    // paragraph the one the end stands in. It costs about the piece's own length, never the text's.
    std::pair<std::size_t, std::size_t> PieceAt(Piece piece, std::size_t pos);

    // Caret and selection.

    std::size_t Caret() const { return caret_; }
    std::size_t Anchor() const { return anchor_; }
    std::size_t SelectionStart() const { return std::min(caret_, anchor_); }
    std::size_t SelectionEnd() const { return std::max(caret_, anchor_); }
    // Both clamped to the document and moved back to the nearest caret stop.
    void SetSelection(std::size_t anchor, std::size_t caret);
    std::string SelectedBytes() const;
    void SelectAll();
    // Moves the caret; with `extend` the anchor stays, so the selection grows or shrinks.
    void MoveCaret(Unit unit, Direction direction, bool extend);

    // The pointer, at a point of the viewport.

    // A press: the caret to the nearest stop; with `extend` the selection reaches there.
    void PointAt(int x, int y, bool extend);
    // A drag with the button down: the selection reaches the point.
    void DragTo(int x, int y);
    // A drag held outside the view (called again and again while it is): one row scrolled
    // toward the point, the selection reaching it.
    void AutoScroll(int x, int y);
    // A double-click: the word (run of one class) at the point selected.
    void SelectWordAt(int x, int y);

    // Editing. Each edit is one step to undo, except that typing, Backspace and Delete go on
    // one step while nothing else happens between them.

    // Puts typed or committed text in the place of the selection, encoded in the code page: any
    // line break a CR LF, characters the code page lacks '?'.
    void Type(std::u16string_view text);
    // A line break (CR LF) typed.
    void Enter();
    // Deletes the selection, or else the character (the word, with Unit::Word) before the caret;
    // a line break goes as one character, a mark's byte alone.
    void Backspace(Unit unit = Unit::Character);
    // The same after the caret.
    void Delete(Unit unit = Unit::Character);
    // Puts bytes in the place of the selection as one step to undo (zero bytes are dropped).
    void ReplaceSelection(std::string_view bytes);
    // Each gives back the exact bytes before or after a step, and the selection.
    void Undo();
    void Redo();
    bool CanUndo() const { return !undo_.empty(); }
    bool CanRedo() const { return !redo_.empty(); }
    // What undo and redo hold now, by the measure of kUndoBudget.
    std::size_t UndoBytes() const { return undoBytes_; }

    // The clipboard as data; nothing without a selection.
    std::optional<ClipboardData> Copy() const;
    // Copy, and the selection deleted as one step.
    std::optional<ClipboardData> Cut();
    // The clipboard data of [from, to) (clamped to the text): for a selection offered to other
    // programs before they ask for it, read when they do.
    ClipboardData DataOf(std::size_t from, std::size_t to) const;
    // Puts the clipboard's text in the place of the selection: its bytes (kBytesFormat) where
    // they still go with the text beside them, else the text encoded as Type does. A paste that
    // would grow the text past Capacity() is refused whole: EInvalidOperation with the text
    // area's limit message, nothing changed.
    void Paste(std::u16string_view text, std::optional<std::string_view> bytes);
    // A middle click: the caret to the point, then `clipboard` (bytes empty when it has none)
    // pasted there as Paste does, one step, or refused as Paste refuses it before the caret moves;
    // nothing at all when there is nothing to paste.
    void PasteAt(int x, int y, const ClipboardData& clipboard);
    // The same in two halves, so that a view can let the clipboard's decoded text go before the
    // text grows by it: the bytes a paste of `text` (and `bytes`) puts in, then those pasted.
    // Encoding works in pieces: it needs about the bytes made, not another copy of the text.
    std::string PastedBytes(std::u16string_view text, std::optional<std::string_view> bytes) const;
    void PasteBytes(std::string bytes);
    void PasteBytesAt(int x, int y, std::string bytes);
    // The largest text an edit may make, in bytes: TextBuffer::kMaxSize unless set lower (tests
    // use a small one rather than gigabytes).
    std::size_t Capacity() const { return capacity_; }
    void SetCapacity(std::size_t bytes) { capacity_ = std::min(bytes, TextBuffer::kMaxSize); }

    // The context menu.

    // Whether a command can act now: Undo with a step to undo, Cut, Copy and Delete with a
    // selection, Paste when the clipboard holds text, Select All unless the text is empty or all
    // selected.
    bool CanDo(Command command, bool clipboardHasText) const;
    // Runs a command where it can act (else nothing). Copy and Cut give what goes to the
    // clipboard; Paste puts `clipboard` (what the clipboard holds, bytes empty when it has none)
    // in the place of the selection; Delete deletes the selection as one step.
    std::optional<ClipboardData> Do(Command command, const ClipboardData& clipboard = {});
    // A press of the menu button: the caret to the point, unless the point falls within the
    // selection, which then stays for the menu to act on.
    void MenuPointAt(int x, int y);

    // The input method.

    // What the input method is composing, shown at the caret until committed (not in the text),
    // with its own cursor as an index into it.
    void SetPreedit(std::u16string text, std::size_t cursor);
    const std::u16string& Preedit() const { return preedit_; }
    std::size_t PreeditCursor() const { return preeditCursor_; }
    // The caret's row as text, for input methods, and where the caret or the anchor (held to the
    // row) stands in it.
    std::u16string CaretRowText();
    std::size_t CaretRowIndex(bool anchor);
    // The selection decoded, or nothing when it is longer than `limit` bytes.
    std::u16string SelectedText(std::size_t limit) const;

private:
    // A row of the view: paragraph and row within it.
    struct RowPos {
        std::size_t para = 0;
        std::uint32_t row = 0;
        auto operator<=>(const RowPos&) const = default;
    };
    enum class EditKind { Other, Typing, Backspace, Delete };
    struct Edit {
        std::size_t pos;
        std::string removed;
        std::string inserted;
        std::size_t anchorBefore;
        std::size_t caretBefore;
        EditKind kind;
    };

    // Layout and rows.
    void Relayout(bool metricsChanged = false);
    double WrapWidth() const;
    RowPos RowOf(std::size_t offset, bool upstream);
    std::pair<std::size_t, std::size_t> RowRange(RowPos r);
    long Step(RowPos& r, long rows);
    void SetTop(RowPos top);
    void ClampTop();
    void SyncScrollBars();
    void EnsureCaretVisible();
    std::size_t HitTest(int x, int y, bool& upstream);

    // Caret stops and words.
    std::size_t Snap(std::size_t pos) const;
    std::size_t NextStop(std::size_t pos);
    std::size_t PrevStop(std::size_t pos);
    std::pair<std::size_t, std::size_t> RunAround(std::size_t pos);
    std::size_t WordLeft(std::size_t pos);
    std::size_t WordRight(std::size_t pos);
    bool BlankAt(std::size_t pos);

    // Editing.
    void MoveCaretTo(std::size_t pos, bool extend, bool upstream = false);
    void MoveVertically(long rows, bool extend);
    void Apply(std::size_t pos, std::size_t n, std::string bytes, EditKind kind);
    void ReplaceBytes(std::size_t pos, std::size_t n, std::string_view bytes);
    void DeleteTo(std::size_t other, EditKind kind);
    void Changed();
    void ReportSelection(bool textChanged);
    void Remember(Edit&& e, std::size_t n, EditKind kind);
    void TrimUndo();
    Rect RectAt(std::size_t pos, bool upstream);
    std::u16string Decode(std::string_view bytes) const { return layout_.Codec().Decode(bytes); }
    std::string Encode(std::u16string_view text) const;
    void CheckPaste(std::size_t replaced, std::size_t pasted) const;

    Client& client_;
    const GlyphMetrics& metrics_;
    TextBuffer text_;
    std::unique_ptr<os::TextCodec> ownCodec_;
    TextLayout layout_{text_};
    Utf16Index utf16_{text_};
    bool wrap_ = true;
    int width_ = 1;
    int height_ = 1;

    std::size_t caret_ = 0;
    std::size_t anchor_ = 0;
    std::pair<std::size_t, std::size_t> reported_;  // the selection as last told to the client
    bool upstream_ = false;  // a caret at a row start is shown at the end of the row above
    double goalX_ = -1;      // where vertical moves aim; none while negative
    RowPos top_;
    int left_ = 0;  // horizontal scroll, in pixels
    int shiftX_ = 0, shiftY_ = 0;
    std::chrono::steady_clock::time_point scrollBarsSynced_;

    std::deque<Edit> undo_;
    std::deque<Edit> redo_;
    std::size_t undoBytes_ = 0;
    bool mergeable_ = false;
    bool modified_ = false;
    std::size_t capacity_ = TextBuffer::kMaxSize;

    std::u16string preedit_;
    std::size_t preeditCursor_ = 0;
    ShapedRow shaped_;
};

}  // namespace kestrane::text
