// The text area's model without any window system: rows against fixed glyph widths, and the
// editing commands a backend sends it.
#include <gtest/gtest.h>

#include "TestBytes.hpp"
#include "TestHex.hpp"

#include <algorithm>
#include <cctype>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/TextBuffer.hpp"
#include "layer/Exceptions.hpp"
#include "layer/TextCodec.hpp"
#include "layer/text/GlyphMetrics.hpp"
#include "layer/text/TextEditor.hpp"
#include "layer/text/TextLayout.hpp"
#include "layer/text/Utf16Index.hpp"
#include "layer/text/WordClass.hpp"

using kestrane::CharUnits;
using kestrane::TextBuffer;
using kestrane::os::TextCodec;
using kestrane::text::GlyphMetrics;
using kestrane::text::ShapedRow;
using kestrane::text::TextEditor;
using kestrane::text::TextLayout;
using kestrane::text::Utf16Index;
using kestrane::text::WordClass;
using kestrane::text::WordClassOf;
using Unit = TextEditor::Unit;
using Direction = TextEditor::Direction;
using Command = TextEditor::Command;

namespace {

const char* const kCharsets[] = {"SHIFT_JIS", "UTF-8", "ISO-8859-1"};

// Every character 10 pixels wide, from U+3000 on 20; rows 20 pixels high.
class FixedMetrics final : public GlyphMetrics {
public:
    double CharWidth(char32_t c) const override { return c >= 0x3000 ? 20 : 10; }
    double MarkWidth() const override { return 24; }
    double TabWidth() const override { return 80; }
    double AverageWidth() const override { return 10; }
    int RowHeight() const override { return 20; }
    int Ascent() const override { return 16; }
};

// Counts what the model asks of its view.
struct Client final : TextEditor::Client {
    int invalidated = 0, scrollBars = 0, caretMoved = 0, caretRect = 0, changed = 0, pending = 0, refused = 0,
        selection = 0;
    std::vector<std::array<std::size_t, 3>> changing;  // pos, removed, inserted
    void TextChanging(std::size_t pos, std::size_t removed, std::size_t inserted) override
    {
        changing.push_back({pos, removed, inserted});
    }
    void Invalidate() override { ++invalidated; }
    void ScrollBarsChanged() override { ++scrollBars; }
    void CaretMoved() override { ++caretMoved; }
    void CaretRectChanged() override { ++caretRect; }
    void TextChanged() override { ++changed; }
    void LayoutPending() override { ++pending; }
    void EditRefused() override { ++refused; }
    void SelectionChanged() override { ++selection; }
};

// A text area of width × height pixels holding `bytes` in a code page.
struct Area {
    FixedMetrics metrics;
    Client client;
    TextEditor editor{client, metrics};
};

std::unique_ptr<Area> MakeArea(const char* charset, std::string_view bytes, int width = 400, int height = 200)
{
    auto area = std::make_unique<Area>();
    area->editor.SetCharset(charset);
    area->editor.SetViewport(width, height);
    area->editor.SetBytes(bytes);
    return area;
}

// A paragraph's rows: together its decoded text, each within the width unless it holds a single
// unit or ends in a blank.
void CheckRows(TextLayout& layout, const TextBuffer& text, std::size_t p, double width, const std::string& where)
{
    const std::vector<std::uint32_t> rows = layout.Rows(p);
    const std::size_t start = text.ParagraphStart(p), end = text.ParagraphEnd(p);
    std::u16string joined;
    ShapedRow row;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const std::size_t s = start + rows[k], e = k + 1 < rows.size() ? start + rows[k + 1] : end;
        ASSERT_LT(s, std::max(e, s + (rows.size() == 1))) << where << ": empty row " << k;
        layout.Shape(s, e, row);
        joined += row.text;
        const bool single = row.cells.size() == 1 || std::count_if(row.cells.begin(), row.cells.end(), [](auto& c) {
                                                         return c.unitStart;
                                                     }) == 1;
        const bool blankEnd = !row.cells.empty() && (row.cells.back().ch == ' ' || row.cells.back().ch == '\t');
        ASSERT_TRUE(row.width <= width || single || blankEnd) << where << ": row " << k << " too wide";
    }
    const std::u16string decoded = layout.Codec().Decode(text.Read(start, end - start));
    ASSERT_EQ(Hex(joined), Hex(decoded)) << where;
}

}  // namespace

// Every paragraph is shown as the codec decodes it, broken into rows that fit.
TEST(TextLayout, RowsShowTheDecodedParagraph)
{
    std::mt19937 rng(1);
    const FixedMetrics metrics;
    for (const char* charset : kCharsets) {
        const auto codec = TextCodec::ForCharset(charset);
        TextBuffer text(CharUnits::ForCharset(charset));
        TextLayout layout(text);
        layout.SetCodec(*codec);
        layout.SetMetrics(metrics);
        layout.SetWrap(true, 120);
        text.Assign(RandomBytes(rng, 3000));
        layout.Reset();
        for (std::size_t p = 0; p < text.Paragraphs(); ++p)
            CheckRows(layout, text, p, 120, std::string(charset) + " paragraph " + std::to_string(p));
    }
}

// Rows kept up to date after edits, wholly or partly laid out, are the rows laid out afresh.
TEST(TextLayout, EditedRowsEqualFreshRows)
{
    std::mt19937 rng(2);
    const FixedMetrics metrics;
    const auto codec = TextCodec::ForCharset("SHIFT_JIS");
    const std::string pieces[] = {"word ", "x", " ", "\x82\xA0", "\x93\xFA\x96\x7B", "\t", "\x82", "\xA0", "\r\n"};
    TextBuffer text(CharUnits::ForCharset("SHIFT_JIS"));
    TextLayout layout(text);
    layout.SetCodec(*codec);
    layout.SetMetrics(metrics);
    layout.SetWrap(true, 150);
    std::string bytes;
    while (bytes.size() < 60000)
        bytes += pieces[rng() % 6];
    text.Assign(bytes);
    layout.Reset();
    for (int round = 0; round < 300; ++round) {
        // Rows laid out to the end, part of the way, or not at all.
        if (rng() % 2 == 0)
            layout.Reset();
        for (std::size_t p = 0; p < text.Paragraphs(); ++p) {
            if (rng() % 3 == 0)
                layout.Rows(p);
            else if (rng() % 2 == 0)
                layout.HasRow(p, rng() % 20);
        }
        const std::size_t pos = std::uniform_int_distribution<std::size_t>(0, text.Size())(rng);
        const std::size_t n = std::min<std::size_t>(text.Size() - pos, rng() % 4);
        const std::string& piece = pieces[rng() % std::size(pieces)];
        const TextBuffer::Change change = text.Replace(pos, n, piece);
        layout.Edited(change, pos, n, piece.size());

        TextLayout fresh(text);
        fresh.SetCodec(*codec);
        fresh.SetMetrics(metrics);
        fresh.SetWrap(true, 150);
        for (std::size_t p = change.first; p < change.first + change.inserted; ++p)
            ASSERT_EQ(layout.Rows(p), fresh.Rows(p)) << "round " << round << ", paragraph " << p;
    }
    CheckRows(layout, text, 0, 150, "after the edits");
}

// Runs of one class make the words: Japanese scripts each their own, the prolonged sound mark
// with katakana, combining marks and digits with letters.
TEST(WordClass, ClassesOfCharacters)
{
    const struct {
        char32_t c;
        WordClass cls;
    } rows[] = {
        {U' ', WordClass::Blank},      {U'\t', WordClass::Blank},   {U'\u3000', WordClass::Blank},
        {U'a', WordClass::Word},       {U'_', WordClass::Word},     {U'7', WordClass::Word},
        {U'é', WordClass::Word},       {U'\u0301', WordClass::Word}, {U'Ж', WordClass::Word},
        {U'١', WordClass::Word},       {U'ｶ', WordClass::Katakana}, {U'あ', WordClass::Hiragana},
        {U'ア', WordClass::Katakana},  {U'ー', WordClass::Katakana}, {U'字', WordClass::Han},
        {U'々', WordClass::Han},       {U'\U00020B9F', WordClass::Han}, {U',', WordClass::Other},
        {U'。', WordClass::Other},     {U'\u00A0', WordClass::Other}, {U'\uE000', WordClass::Other},
        {U'\U0001F600', WordClass::Other},
    };
    for (const auto& r : rows)
        EXPECT_EQ(WordClassOf(r.c), r.cls) << "U+" << std::hex << static_cast<unsigned>(r.c);
}

// Typed text is encoded in the code page; what it lacks becomes '?', any line break CR LF.
TEST(TextEditor, TypingEncodesInTheCodePage)
{
    const struct {
        const char* charset;
        std::u16string typed;
        std::string bytes;
    } rows[] = {
        {"SHIFT_JIS", u"aあ€ｶ", "a\x82\xA0?\xB6"},
        {"UTF-8", u"é😀", "\xC3\xA9\xF0\x9F\x98\x80"},
        {"ISO-8859-1", u"éあ", "\xE9?"},
        {"SHIFT_JIS", u"a\r\nb\nc\rd\u2028e", "a\r\nb\r\nc\r\nd\r\ne"},
        {"UTF-8", std::u16string(u"\t\0x", 3), "\tx"},
    };
    for (const auto& r : rows) {
        auto area = MakeArea(r.charset, "");
        area->editor.Type(r.typed);
        EXPECT_EQ(Hex(area->editor.Bytes()), Hex(r.bytes)) << r.charset;
        EXPECT_EQ(area->editor.Caret(), r.bytes.size()) << r.charset;
        EXPECT_TRUE(area->editor.Modified());
    }
    auto area = MakeArea("SHIFT_JIS", "xy");
    area->editor.SetSelection(1, 2);
    area->editor.Enter();
    EXPECT_EQ(area->editor.Bytes(), "x\r\n");
    EXPECT_EQ(area->editor.Caret(), 3u);
}

// Backspace and Delete take a whole character, a line break as one, and a mark a byte at a time;
// by word they take what a word move passes; with a selection they take it.
TEST(TextEditor, DeletesWholeCharacters)
{
    enum Key { Backspace, Delete, WordBackspace, WordDelete };
    const struct {
        const char* name;
        const char* charset;
        std::string bytes;
        std::size_t anchor, caret;
        Key key;
        std::string after;
        std::size_t caretAfter;
    } rows[] = {
        {"two-byte character", "SHIFT_JIS", "a\x82\xA0" "b", 3, 3, Backspace, "ab", 1},
        {"two-byte character forward", "SHIFT_JIS", "\x82\xA0x", 0, 0, Delete, "x", 0},
        {"over CR LF", "SHIFT_JIS", "a\r\nb", 3, 3, Backspace, "ab", 1},
        {"CR LF forward", "SHIFT_JIS", "a\r\nb", 1, 1, Delete, "ab", 1},
        {"a lead byte at the end", "SHIFT_JIS", "ab\x82", 3, 3, Backspace, "ab", 2},
        {"a lead byte whose second byte is CR", "SHIFT_JIS", "\x82\r\n", 3, 3, Backspace, "\x82\r", 2},
        // The lead byte left meets the next byte and makes a character with it.
        {"a mark of an undecodable pair", "SHIFT_JIS", "\x82\x20" "b", 2, 2, Backspace, "\x82" "b", 0},
        {"a UTF-8 sequence", "UTF-8", "a\xE3\x81\x82" "b", 4, 4, Backspace, "ab", 1},
        {"a cut UTF-8 sequence", "UTF-8", "\xE3\x81", 2, 2, Backspace, "\xE3", 1},
        {"a lone CR", "ISO-8859-1", "a\rb", 2, 2, Backspace, "ab", 1},
        {"Latin-1 forward", "ISO-8859-1", "\xE9\r\n", 0, 0, Delete, "\r\n", 0},
        {"nothing after the end", "SHIFT_JIS", "ab", 2, 2, Delete, "ab", 2},
        {"nothing before the start", "SHIFT_JIS", "ab", 0, 0, Backspace, "ab", 0},
        {"a word and its blanks back", "SHIFT_JIS", "foo bar  ", 9, 9, WordBackspace, "foo ", 4},
        {"a word and its blanks forward", "SHIFT_JIS", "foo  bar", 0, 0, WordDelete, "bar", 0},
        {"kana by script", "SHIFT_JIS", "\x82\xA0\x82\xA2\x83\x41", 6, 6, WordBackspace, "\x82\xA0\x82\xA2", 4},
        {"the selection, not a character", "SHIFT_JIS", "abcd", 1, 3, Backspace, "ad", 1},
        {"the selection, not a word", "SHIFT_JIS", "abcd", 3, 1, WordDelete, "ad", 1},
    };
    for (const auto& r : rows) {
        auto area = MakeArea(r.charset, r.bytes);
        TextEditor& e = area->editor;
        e.SetSelection(r.anchor, r.caret);
        switch (r.key) {
        case Backspace: e.Backspace(); break;
        case Delete: e.Delete(); break;
        case WordBackspace: e.Backspace(Unit::Word); break;
        case WordDelete: e.Delete(Unit::Word); break;
        }
        EXPECT_EQ(Hex(e.Bytes()), Hex(r.after)) << r.name;
        EXPECT_EQ(e.Caret(), r.caretAfter) << r.name;
    }
}

// The caret stops between characters and between the bytes of marks, never inside a character
// or a CR LF; moving back retraces the stops forward; a selection collapses to its edge.
TEST(TextEditor, CaretStops)
{
    const struct {
        const char* charset;
        std::string bytes;
        std::vector<std::size_t> stops;
    } rows[] = {
        {"SHIFT_JIS", "a\x82\xA0\r\nb", {0, 1, 3, 5, 6}},
        {"SHIFT_JIS", "\x82\x20\x80", {0, 1, 2, 3}},
        {"UTF-8", "\xF0\x9F\x98\x80\xE3\x81\r\n", {0, 4, 5, 6, 8}},
        {"ISO-8859-1", "\r\r\n\n", {0, 1, 3, 4}},
    };
    for (const auto& r : rows) {
        auto area = MakeArea(r.charset, r.bytes);
        TextEditor& e = area->editor;
        std::vector<std::size_t> forward{e.Caret()};
        for (std::size_t k = 1; k < r.stops.size(); ++k) {
            e.MoveCaret(Unit::Character, Direction::Forward, false);
            forward.push_back(e.Caret());
        }
        EXPECT_EQ(forward, r.stops) << Hex(r.bytes);
        e.MoveCaret(Unit::Character, Direction::Forward, false);
        EXPECT_EQ(e.Caret(), r.stops.back()) << "no stop after the end";
        std::vector<std::size_t> back{e.Caret()};
        for (std::size_t k = 1; k < r.stops.size(); ++k) {
            e.MoveCaret(Unit::Character, Direction::Backward, false);
            back.insert(back.begin(), e.Caret());
        }
        EXPECT_EQ(back, r.stops) << Hex(r.bytes);
        // A position inside a character or a line break is taken back to a stop.
        for (std::size_t pos = 0; pos <= r.bytes.size() + 1; ++pos) {
            e.SetSelection(pos, pos);
            EXPECT_TRUE(std::count(r.stops.begin(), r.stops.end(), e.Caret())) << Hex(r.bytes) << " at " << pos;
        }
    }
    auto area = MakeArea("SHIFT_JIS", "abcdef");
    TextEditor& e = area->editor;
    e.SetSelection(2, 4);
    e.MoveCaret(Unit::Character, Direction::Backward, false);
    EXPECT_EQ(std::make_pair(e.Anchor(), e.Caret()), std::make_pair(std::size_t{2}, std::size_t{2}));
    e.SetSelection(4, 2);
    e.MoveCaret(Unit::Character, Direction::Forward, false);
    EXPECT_EQ(std::make_pair(e.Anchor(), e.Caret()), std::make_pair(std::size_t{4}, std::size_t{4}));
    e.SetSelection(2, 4);
    e.MoveCaret(Unit::Character, Direction::Forward, true);
    EXPECT_EQ(std::make_pair(e.Anchor(), e.Caret()), std::make_pair(std::size_t{2}, std::size_t{5}));
}

// Undo and redo give back the exact bytes of each step; typing in a row is one step, and so are
// Backspaces or Deletes in a row.
TEST(TextEditor, UndoAndRedoRestoreTheBytes)
{
    const std::string start = "\x82\xA0 mark \x80 here\r\nsecond \xFF line";
    auto area = MakeArea("SHIFT_JIS", start);
    TextEditor& e = area->editor;
    std::vector<std::string> states{start};
    const auto step = [&](auto&& action) {
        action();
        states.push_back(e.Bytes());
    };
    step([&] {
        e.SetSelection(3, 3);
        for (const char16_t* s : {u"a", u"b", u"c"})
            e.Type(s);
    });
    step([&] {
        e.SetSelection(e.Caret(), e.Caret());  // a caret move ends the typing step
        e.Enter();
    });
    step([&] {
        e.SetSelection(9, 14);
        e.Type(u"字");
    });
    step([&] {
        e.Backspace();
        e.Backspace();
    });
    step([&] {
        e.SetSelection(e.Size() - 3, e.Size() - 3);
        e.Delete();
        e.Delete();
    });
    step([&] {
        e.SetSelection(0, 0);
        e.ReplaceSelection("\x81\r\x82");
    });
    step([&] { e.ReplaceSelection("\x81"); });  // each replacement a step of its own
    ASSERT_EQ(states.size(), 8u);
    for (std::size_t k = states.size() - 1; k > 0; --k) {
        e.Undo();
        ASSERT_EQ(Hex(e.Bytes()), Hex(states[k - 1])) << "undo to step " << k - 1;
    }
    EXPECT_FALSE(e.CanUndo());
    e.Undo();
    EXPECT_EQ(e.Bytes(), start);
    for (std::size_t k = 1; k < states.size(); ++k) {
        e.Redo();
        ASSERT_EQ(Hex(e.Bytes()), Hex(states[k])) << "redo to step " << k;
    }
    EXPECT_FALSE(e.CanRedo());
    // A new edit after an undo leaves nothing to redo.
    e.Undo();
    e.Type(u"z");
    EXPECT_FALSE(e.CanRedo());
    // A new document has no history.
    e.SetBytes("new");
    EXPECT_FALSE(e.CanUndo());
    EXPECT_FALSE(e.Modified());
    EXPECT_EQ(e.UndoBytes(), 0u);
}

// Undo keeps the newest steps within its budget and forgets the oldest; the newest step stays
// whatever its size, so the last edit can always be taken back.
TEST(TextEditor, UndoKeepsWithinItsBudget)
{
    // Long lines: few paragraphs to keep track of.
    std::string line(4094, 'x');
    line += "\r\n";
    std::string chunk;
    while (chunk.size() < (8u << 20))
        chunk += line;
    auto area = MakeArea("SHIFT_JIS", "");
    TextEditor& e = area->editor;
    const std::size_t steps = TextEditor::kUndoBudget / chunk.size() + 3;
    for (std::size_t k = 0; k < steps; ++k)
        e.ReplaceSelection(chunk);
    EXPECT_LE(e.UndoBytes(), TextEditor::kUndoBudget);
    EXPECT_GT(e.UndoBytes() + chunk.size(), TextEditor::kUndoBudget) << "no step was dropped that fitted";
    std::size_t undone = 0;
    for (; e.CanUndo(); ++undone)
        e.Undo();
    EXPECT_GE(steps - undone, 3u);
    EXPECT_EQ(e.Size(), (steps - undone) * chunk.size()) << "the oldest steps were forgotten";

    // One step larger than the budget: kept alone.
    e.SetBytes("");
    e.Type(u"a");
    e.SetSelection(1, 1);
    std::string large;
    while (large.size() <= TextEditor::kUndoBudget)
        large += line;
    e.ReplaceSelection(large);
    e.Undo();
    EXPECT_EQ(e.Bytes(), "a");
    EXPECT_FALSE(e.CanUndo());

    // Typing in a row grows one step.
    e.SetBytes("");
    for (int k = 0; k < 1000; ++k)
        e.Type(u"t");
    EXPECT_LT(e.UndoBytes(), 1200u);
}

// Copy gives the decoded text and the bytes; pasting them back gives the bytes, also when another
// program lost the marks in the text; bytes that do not go with the text are not used, and text
// alone is encoded with its line breaks made CR LF.
TEST(TextEditor, ClipboardDataKeepsMarks)
{
    const std::string bytes = "\x82\xA0\x80\x82\x20\r\x81\r\n\xFF\x7F end";
    auto area = MakeArea("SHIFT_JIS", bytes);
    TextEditor& e = area->editor;
    EXPECT_FALSE(e.Copy()) << "nothing without a selection";
    EXPECT_FALSE(e.Cut());
    e.SelectAll();
    const auto copied = e.Copy();
    ASSERT_TRUE(copied);
    EXPECT_EQ(Hex(copied->bytes), Hex(bytes));
    EXPECT_EQ(Hex(copied->text), Hex(e.Codec().Decode(bytes)));
    std::u16string lost = copied->text;
    std::replace_if(lost.begin(), lost.end(), [](char16_t u) { return u >= 0xDC00 && u <= 0xDCFF; }, u'?');

    const struct {
        const char* what;
        std::u16string text;
        std::optional<std::string> bytes;
        std::string pasted;
    } rows[] = {
        {"text and bytes", copied->text, copied->bytes, bytes},
        {"marks lost in the text", lost, copied->bytes, bytes},
        {"bytes of other text", u"xyz", "abc", "xyz"},
        {"text alone", u"a\r\nb\nc\rあ€", std::nullopt, "a\r\nb\r\nc\r\n\x82\xA0?"},
        {"nothing", u"", std::nullopt, ""},
    };
    for (const auto& r : rows) {
        e.SetBytes("[]");
        e.SetSelection(1, 1);
        e.Paste(r.text, r.bytes ? std::optional<std::string_view>(*r.bytes) : std::nullopt);
        EXPECT_EQ(Hex(e.Bytes()), Hex("[" + r.pasted + "]")) << r.what;
    }

    e.SetBytes(bytes);
    e.SetSelection(2, 9);
    const auto cut = e.Cut();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->bytes, bytes.substr(2, 7));
    EXPECT_EQ(e.Bytes(), bytes.substr(0, 2) + bytes.substr(9));
    e.Undo();
    EXPECT_EQ(e.Bytes(), bytes);
}

// Rows, words and the document's ends as caret moves, extending the selection or not.
TEST(TextEditor, MovesByRowWordPageAndDocument)
{
    // Three words a row: rows begin with words.
    std::string words;
    for (int i = 0; i < 100; ++i)
        words += "word" + std::to_string(i) + " ";
    auto area = MakeArea("SHIFT_JIS", words + "\r\nlast", 200);
    TextEditor& e = area->editor;
    e.LayoutAll();
    const std::vector<std::size_t> rows = e.RowStarts(0);
    ASSERT_GT(rows.size(), 12u);
    for (std::size_t k = 1; k < rows.size(); ++k)
        EXPECT_EQ(words[rows[k] - 1], ' ') << "row " << k << " begins a word";

    e.SetSelection(rows[1] + 2, rows[1] + 2);
    e.MoveCaret(Unit::RowEdge, Direction::Forward, false);
    EXPECT_EQ(e.Caret(), rows[2]);
    EXPECT_EQ(e.CaretRect().y, 20) << "shown at the end of its row, not at the start of the next";
    e.MoveCaret(Unit::RowEdge, Direction::Backward, true);
    EXPECT_EQ(e.Caret(), rows[1]);
    EXPECT_EQ(e.Anchor(), rows[2]);
    e.MoveCaret(Unit::Row, Direction::Forward, false);
    EXPECT_EQ(e.Caret(), rows[2]);
    e.MoveCaret(Unit::Row, Direction::Backward, false);
    e.MoveCaret(Unit::Row, Direction::Backward, false);
    EXPECT_EQ(e.Caret(), rows[0]);
    // Vertical moves keep aiming at the column they started from.
    e.SetSelection(rows[0] + 5, rows[0] + 5);
    e.MoveCaret(Unit::Row, Direction::Forward, false);
    e.MoveCaret(Unit::Row, Direction::Forward, false);
    EXPECT_EQ(e.Caret(), rows[2] + 5);

    // A page is the rows in view (200 / 20), and the view scrolls with the caret.
    e.SetSelection(0, 0);
    e.MoveCaret(Unit::Page, Direction::Forward, false);
    EXPECT_EQ(e.Caret(), rows[10]);
    EXPECT_EQ(e.ScrollBarPositions().row, 10u);
    e.MoveCaret(Unit::Page, Direction::Backward, true);
    EXPECT_EQ(e.Caret(), 0u);
    EXPECT_EQ(e.Anchor(), rows[10]);
    EXPECT_EQ(e.ScrollBarPositions().row, 0u);

    e.MoveCaret(Unit::Document, Direction::Forward, false);
    EXPECT_EQ(e.Caret(), e.Size());
    e.MoveCaret(Unit::Document, Direction::Backward, true);
    EXPECT_EQ(e.Caret(), 0u);
    EXPECT_EQ(e.Anchor(), e.Size());
    e.SelectAll();
    EXPECT_EQ(e.SelectedBytes(), e.Bytes());

    auto line = MakeArea("SHIFT_JIS", "foo bar,  baz\x82\xA0\x82\xA2\x83\x41\r\nx");
    std::vector<std::size_t> stops;
    for (int i = 0; i < 7; ++i) {
        line->editor.MoveCaret(Unit::Word, Direction::Forward, false);
        stops.push_back(line->editor.Caret());
    }
    EXPECT_EQ(stops, (std::vector<std::size_t>{4, 7, 10, 13, 17, 19, 21}));
    for (int i = 6; i > 0; --i) {
        line->editor.MoveCaret(Unit::Word, Direction::Backward, false);
        EXPECT_EQ(line->editor.Caret(), stops[i - 1]) << "back from stop " << i;
    }
}

// A press places the caret at the nearest stop, with extend the selection reaches it, a drag
// selects, a double-click selects the word.
TEST(TextEditor, PointerSelects)
{
    auto area = MakeArea("SHIFT_JIS", "alpha beta gamma\r\nsecond line");
    TextEditor& e = area->editor;
    // Ten pixels a character after the margin; rows 20 high.
    const auto x = [](double chars) { return TextEditor::kMargin + static_cast<int>(chars * 10); };
    e.PointAt(x(3.1), 10, false);
    EXPECT_EQ(e.Caret(), 3u);
    e.PointAt(x(2.6), 10, false);
    EXPECT_EQ(e.Caret(), 3u) << "the nearer edge of the character";
    e.PointAt(x(50), 30, true);
    EXPECT_EQ(e.Anchor(), 3u);
    EXPECT_EQ(e.Caret(), e.Size());
    e.SelectWordAt(x(8.1), 10);
    EXPECT_EQ(e.SelectedBytes(), "beta");
    e.PointAt(x(5.1), 10, false);
    e.DragTo(x(12.1), 10);
    EXPECT_EQ(e.SelectedBytes(), " beta g");
    e.DragTo(x(3.1), 30);
    EXPECT_EQ(e.SelectedBytes(), " beta gamma\r\nsec");
    e.SelectWordAt(x(30), 30);
    EXPECT_EQ(e.SelectedBytes(), "line") << "past the end: the word before";
}

// Shifted, as where the window cannot be moved: rows are painted, the caret and characters reported, and
// the pointer lands by the shift, which a shift back undoes; the scrolling stays.
TEST(TextEditor, AShiftMovesWhatIsShownAndWhereThePointerLands)
{
    auto area = MakeArea("UTF-8", "alpha beta gamma\r\nsecond line");
    TextEditor& e = area->editor;
    const auto x = [](double chars) { return TextEditor::kMargin + static_cast<int>(chars * 10); };
    auto rows = [&] {
        std::vector<std::pair<double, int>> out;  // TextLeft, row top
        e.PaintRows([&](const TextEditor::PaintRow& row) { out.push_back({e.TextLeft(), row.y}); });
        return out;
    };
    e.SetSelection(2, 2);
    const auto caret = e.CaretRect();
    const auto second = e.CharRect(19);
    const auto painted = rows();
    const int invalidated = area->client.invalidated, caretRect = area->client.caretRect;

    const struct {
        int dx, dy;
    } shifts[] = {{10, 20}, {37, 3}, {-5, -20}, {0, 0}};
    for (const auto& s : shifts) {
        e.SetSelection(2, 2);
        e.SetShift(s.dx, s.dy);
        const auto r = e.CaretRect();
        EXPECT_EQ(r.x, caret.x + s.dx) << s.dx << "," << s.dy;
        EXPECT_EQ(r.y, caret.y + s.dy);
        const auto c = e.CharRect(19);
        EXPECT_EQ(c.x, second.x + s.dx);
        EXPECT_EQ(c.y, second.y + s.dy);
        const auto shown = rows();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown[0].first, painted[0].first + s.dx);
        EXPECT_EQ(shown[0].second, painted[0].second + s.dy);
        // Where the pointer lands: the same characters, as far as they moved.
        EXPECT_EQ(e.OffsetAt(x(3.1) + s.dx, 10 + s.dy), 3u);
        EXPECT_EQ(e.OffsetAt(x(2.1) + s.dx, 30 + s.dy), 20u);
        e.PointAt(x(6.1) + s.dx, 10 + s.dy, false);
        e.DragTo(x(10.1) + s.dx, 10 + s.dy);
        EXPECT_EQ(e.SelectedBytes(), "beta");
    }
    EXPECT_EQ(rows(), painted) << "shifted back, as before";
    EXPECT_GT(area->client.invalidated, invalidated);
    EXPECT_GT(area->client.caretRect, caretRect) << "an input method is told where the caret went";
    e.SetSelection(2, 2);
    EXPECT_EQ(e.CaretRect().x, caret.x);
}

// A long document: the scroll bar's end is the text's end, edits there land, and the range is
// exact once laid out; a drag outside the view scrolls it a row at a time.
TEST(TextEditor, ScrollsALongDocument)
{
    std::string bytes;
    for (int i = 0; bytes.size() < 300'000; ++i)
        bytes += "line " + std::to_string(i) + " of a document that wraps in a narrow view\r\n";
    auto area = MakeArea("SHIFT_JIS", bytes, 300, 200);
    TextEditor& e = area->editor;
    EXPECT_GT(area->client.pending, 0) << "rows left to lay out in the background";
    EXPECT_GT(e.ScrollBarPositions().rowsMax, 1000u);
    EXPECT_EQ(e.ScrollBarPositions().rowsPage, 10u);
    e.MoveCaret(Unit::Document, Direction::Forward, false);
    EXPECT_EQ(e.ScrollBarPositions().row, e.ScrollBarPositions().rowsMax);
    e.Type(u"!");
    EXPECT_EQ(e.Bytes(), bytes + "!");

    e.ScrollToRow(e.ScrollBarPositions().rowsMax / 2, false);
    EXPECT_EQ(e.ScrollBarPositions().row, e.ScrollBarPositions().rowsMax / 2);
    EXPECT_GE(e.CaretRect().y, 200) << "the caret stays where it was, out of view";
    e.ScrollToRow(0, true);
    EXPECT_EQ(e.ScrollBarPositions().row, e.ScrollBarPositions().rowsMax);

    const int before = area->client.scrollBars;
    while (e.LayOutSome()) {
    }
    EXPECT_GT(area->client.scrollBars, before);
    EXPECT_EQ(e.ScrollBarPositions().rowsMax, e.RowCount() - 10);

    e.ScrollToRow(100, false);
    e.PointAt(20, 10, false);
    const std::size_t anchor = e.Caret();
    e.AutoScroll(20, 200);
    EXPECT_GT(e.ScrollBarPositions().row, 100u);
    EXPECT_EQ(e.Anchor(), anchor);
    EXPECT_GT(e.Caret(), anchor);
    EXPECT_LT(e.CaretRect().y, 200);
    e.AutoScroll(20, -5);
    e.AutoScroll(20, -5);
    EXPECT_LT(e.ScrollBarPositions().row, 100u);
    EXPECT_LT(e.Caret(), anchor);
    EXPECT_EQ(e.CaretRect().y, 0);
}

// Without wrap a row runs past the view: the horizontal bar spans the widest row and follows the
// caret.
TEST(TextEditor, ScrollsSidewaysWithoutWrap)
{
    auto area = MakeArea("SHIFT_JIS", std::string(100, 'x') + "\r\nshort", 200, 200);
    TextEditor& e = area->editor;
    EXPECT_EQ(e.ScrollBarPositions().xMax, 0) << "wrapped";
    e.SetWordWrap(false);
    e.LayoutAll();
    EXPECT_EQ(e.ScrollBarPositions().xMax, 100 * 10 + 2 * TextEditor::kMargin + 1 - 200);
    e.MoveCaret(Unit::RowEdge, Direction::Forward, false);
    const TextEditor::Rect caret = e.CaretRect();
    EXPECT_GT(e.ScrollBarPositions().x, 0);
    EXPECT_GE(caret.x, 0);
    EXPECT_LT(caret.x, 200);
    e.ScrollToX(0);
    EXPECT_GT(e.CaretRect().x, 200);
    e.MoveCaret(Unit::RowEdge, Direction::Forward, false);
    EXPECT_EQ(e.ScrollBarPositions().x, e.ScrollBarPositions().xMax);
    e.MoveCaret(Unit::Document, Direction::Backward, false);
    EXPECT_EQ(e.ScrollBarPositions().x, 0);
}

// The model tells its view what changed: every edit changes the text once, caret moves do not,
// and a new document asks for the background layout.
TEST(TextEditor, TellsItsViewWhatChanged)
{
    auto area = MakeArea("SHIFT_JIS", "abc");
    const Client& c = area->client;
    TextEditor& e = area->editor;
    EXPECT_EQ(c.changed, 1);
    e.MoveCaret(Unit::Character, Direction::Forward, false);
    EXPECT_EQ(c.changed, 1);
    EXPECT_GT(c.caretMoved, 0);
    const int moved = c.caretMoved, invalidated = c.invalidated;
    e.Type(u"x");
    e.Backspace();
    e.Undo();
    EXPECT_EQ(c.changed, 4);
    EXPECT_GT(c.caretMoved, moved);
    EXPECT_GT(c.invalidated, invalidated);
    e.Delete(Unit::Word);
    e.Delete();
    EXPECT_EQ(c.changed, 5) << "nothing left to delete";
    EXPECT_EQ(c.refused, 0);
    // Each change is told before it happens, where and how large, the whole document's too.
    using Span = std::array<std::size_t, 3>;
    const std::vector<Span> told{{0, 0, 3}, {1, 0, 1}, {1, 1, 0}, {1, 0, 1}, {2, 2, 0}};
    EXPECT_EQ(c.changing, told);
}

// What an input method composes is shown, not stored; it reads the caret's row and the selection.
TEST(TextEditor, InputMethodState)
{
    auto area = MakeArea("SHIFT_JIS", "first\r\nab\x82\xA0" "cd", 400, 200);
    TextEditor& e = area->editor;
    e.SetSelection(1, 11);
    const int invalidated = area->client.invalidated;
    e.SetPreedit(u"にほん", 2);
    EXPECT_EQ(e.Preedit(), u"にほん");
    EXPECT_EQ(e.PreeditCursor(), 2u);
    EXPECT_GT(area->client.invalidated, invalidated);
    EXPECT_EQ(e.Bytes(), "first\r\nab\x82\xA0" "cd");
    EXPECT_EQ(e.CaretRowText(), u"abあcd");
    EXPECT_EQ(e.CaretRowIndex(false), 3u);
    EXPECT_EQ(e.CaretRowIndex(true), 0u) << "the anchor in another row, held to this one";
    EXPECT_EQ(e.SelectedText(100), u"irst\nabあ");
    EXPECT_EQ(e.SelectedText(5), u"");
    e.Type(u"日本");
    e.SetPreedit(u"", 0);
    EXPECT_EQ(Hex(e.Bytes()), Hex("f\x93\xFA\x96\x7B" "cd"));
    EXPECT_EQ(e.CaretRect().height, 20);
}

// The context menu's commands: each can act only where it does something, and then does it as
// the keys do; one that cannot act does nothing (Delete without a selection keeps the character
// after the caret).
TEST(TextEditor, ContextMenuCommands)
{
    // Each command by its access key.
    std::string keys;
    for (const TextEditor::CommandItem& item : TextEditor::kCommands) {
        const std::string_view caption = item.caption;
        ASSERT_EQ(std::count(caption.begin(), caption.end(), '&'), 1) << caption;
        const char key = static_cast<char>(std::toupper(static_cast<unsigned char>(caption[caption.find('&') + 1])));
        EXPECT_EQ(keys.find(key), std::string::npos) << "access key " << key << " taken twice";
        keys += key;
    }
    ASSERT_EQ(keys, "UTCPDA");
    const auto enabled = [&](const TextEditor& e, bool clipboard) {
        std::string out;
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (e.CanDo(TextEditor::kCommands[i].command, clipboard))
                out += keys[i];
        return out;
    };

    const struct {
        const char* what;
        std::string bytes;
        std::size_t anchor, caret;
        bool edited;
        std::string without, with;  // enabled without and with text on the clipboard
    } rows[] = {
        {"empty text", "", 0, 0, false, "", "P"},
        {"a caret", "abc", 1, 1, false, "A", "PA"},
        {"a selection", "abc", 2, 1, false, "TCDA", "TCPDA"},
        {"all selected", "abc", 3, 0, false, "TCD", "TCPD"},
        {"after an edit", "abc", 1, 1, true, "UA", "UPA"},
        {"after an edit, all selected", "abc", 0, 4, true, "UTCD", "UTCPD"},
    };
    for (const auto& r : rows) {
        auto area = MakeArea("SHIFT_JIS", r.bytes);
        TextEditor& e = area->editor;
        if (r.edited) {
            e.Type(u"x");
            e.Backspace();
        }
        e.SetSelection(r.anchor, r.caret);
        EXPECT_EQ(enabled(e, false), r.without) << r.what;
        EXPECT_EQ(enabled(e, true), r.with) << r.what;
    }

    const std::string bytes = "ab\x82\xA0\x80 cd";
    auto area = MakeArea("SHIFT_JIS", bytes);
    TextEditor& e = area->editor;
    EXPECT_FALSE(e.Do(Command::Delete));
    EXPECT_FALSE(e.Do(Command::Copy));
    EXPECT_FALSE(e.Do(Command::Paste, {u"", ""}));
    EXPECT_EQ(e.Bytes(), bytes) << "nothing done where nothing can be";
    EXPECT_FALSE(e.CanUndo());

    e.SetSelection(2, 5);
    const auto copied = e.Do(Command::Copy);
    ASSERT_TRUE(copied);
    EXPECT_EQ(Hex(copied->bytes), Hex("\x82\xA0\x80"));
    e.Do(Command::Delete);
    EXPECT_EQ(e.Bytes(), "ab cd");
    e.Do(Command::Undo);
    EXPECT_EQ(e.Bytes(), bytes);
    EXPECT_EQ(e.SelectedBytes(), "\x82\xA0\x80") << "undo gives the selection back";
    const auto cut = e.Do(Command::Cut);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->bytes, copied->bytes);
    e.SetSelection(0, 1);
    e.Do(Command::Paste, *cut);
    EXPECT_EQ(Hex(e.Bytes()), Hex("\x82\xA0\x80" "b cd")) << "marks come back as their bytes";
    e.Do(Command::SelectAll);
    EXPECT_EQ(e.SelectedBytes(), e.Bytes());
    EXPECT_FALSE(e.Do(Command::SelectAll));
}

// A press of the menu button keeps a selection it falls within, and else moves the caret there.
TEST(TextEditor, MenuPressKeepsTheSelection)
{
    auto area = MakeArea("SHIFT_JIS", "alpha beta gamma");
    TextEditor& e = area->editor;
    const auto x = [](double chars) { return TextEditor::kMargin + static_cast<int>(chars * 10); };
    const struct {
        const char* what;
        std::size_t anchor, caret;
        double at;
        std::size_t anchorAfter, caretAfter;
    } rows[] = {
        {"inside", 6, 10, 8.1, 6, 10},
        {"inside, caret first", 10, 6, 8.1, 10, 6},
        {"at its end", 6, 10, 10.1, 6, 10},
        {"before it", 6, 10, 2.1, 2, 2},
        {"after it", 6, 10, 13.1, 13, 13},
        {"no selection", 4, 4, 8.1, 8, 8},
    };
    for (const auto& r : rows) {
        e.SetSelection(r.anchor, r.caret);
        e.MenuPointAt(x(r.at), 10);
        EXPECT_EQ(e.Anchor(), r.anchorAfter) << r.what;
        EXPECT_EQ(e.Caret(), r.caretAfter) << r.what;
    }
}

// The view hears of the selection whenever its range changes or the text under it does, and not
// for caret moves without one; the data it offers then is the selected bytes, marks included.
TEST(TextEditor, ReportsSelectionChanges)
{
    auto area = MakeArea("SHIFT_JIS", "ab\x82\xA0\x80 cd\r\nef");
    TextEditor& e = area->editor;
    const int& reported = area->client.selection;
    const int start = reported;
    e.MoveCaret(Unit::Character, Direction::Forward, false);
    e.MoveCaret(Unit::Document, Direction::Forward, false);
    e.PointAt(TextEditor::kMargin + 20, 10, false);
    EXPECT_EQ(reported, start) << "caret moves";
    e.MoveCaret(Unit::Character, Direction::Forward, true);
    EXPECT_EQ(reported, start + 1);
    // "ab" 10 pixels a character, "あ" 20, the mark 24.
    e.DragTo(TextEditor::kMargin + 66, 10);
    EXPECT_EQ(reported, start + 2);
    e.DragTo(TextEditor::kMargin + 67, 10);
    EXPECT_EQ(reported, start + 2) << "the same range";
    const TextEditor::ClipboardData data = e.DataOf(e.SelectionStart(), e.SelectionEnd());
    EXPECT_EQ(Hex(data.bytes), Hex("\x82\xA0\x80"));
    EXPECT_EQ(Hex(data.text), Hex(e.Codec().Decode("\x82\xA0\x80")));
    EXPECT_EQ(e.DataOf(8, 100).bytes, "\r\nef") << "clamped to the text";

    e.Type(u"x");
    EXPECT_EQ(reported, start + 3) << "typed over: gone";
    e.Type(u"y");
    EXPECT_EQ(reported, start + 3);
    e.Undo();
    EXPECT_EQ(reported, start + 4) << "undo selects again";
    e.SelectAll();
    e.SetBytes("new");
    EXPECT_EQ(reported, start + 6);
}

// A middle click pastes at the pointer as one step, the caret moved there first; with nothing to
// paste it does nothing at all.
TEST(TextEditor, PastesAtThePointer)
{
    auto area = MakeArea("SHIFT_JIS", "alpha beta");
    TextEditor& e = area->editor;
    const int x = TextEditor::kMargin + 50;  // after "alpha"
    e.SetSelection(0, 2);
    e.PasteAt(x, 10, {});
    EXPECT_EQ(e.Anchor(), 0u);
    EXPECT_EQ(e.Caret(), 2u);
    EXPECT_FALSE(e.CanUndo());

    const std::string marks = "\x82\xA0\x80\x80";
    e.PasteAt(x, 10, {e.Codec().Decode(marks), marks});
    EXPECT_EQ(Hex(e.Bytes()), Hex("alpha" + marks + " beta"));
    EXPECT_EQ(e.Caret(), 5 + marks.size());
    e.PasteAt(TextEditor::kMargin, 10, {u"a\nb", ""});
    EXPECT_EQ(e.Bytes(), "a\r\nbalpha" + marks + " beta");
    e.Undo();
    e.Undo();
    EXPECT_EQ(e.Bytes(), "alpha beta");
    EXPECT_FALSE(e.CanUndo()) << "one step each";
}

// A large paste, compared, decoded and encoded in pieces, comes out as a whole one would: our own
// bytes kept where they go with the text (marks shown as '?' by another program), the text
// encoded otherwise, with characters and line breaks that straddle the pieces intact.
TEST(TextEditor, LargePastesKeepEveryByte)
{
    auto sjis = MakeArea("SHIFT_JIS", "");
    std::string bytes;
    for (int i = 0; bytes.size() < 300'000; ++i)
        bytes += i % 7 == 0 ? "\x82\xA0\r\n" : i % 5 == 0 ? "x\x80\r" : "ab\x93\xFA";
    std::u16string text = sjis->editor.Codec().Decode(bytes);
    std::replace_if(text.begin(), text.end(), [](char16_t c) { return c >= 0xDC00 && c <= 0xDCFF; }, u'?');
    EXPECT_TRUE(sjis->editor.PastedBytes(text, bytes) == bytes) << "our bytes, where they go with the text";
    text.back() = u'Z';
    const std::string encoded = sjis->editor.PastedBytes(text, bytes);
    EXPECT_NE(encoded.back(), bytes.back()) << "the text, where they do not";
    EXPECT_EQ(encoded.back(), 'Z');

    auto utf8 = MakeArea("UTF-8", "");
    std::u16string typed;
    std::string expected;
    for (int i = 0; typed.size() < 300'000; ++i) {
        typed += i % 3 ? u"a\U0001F600\r" : u"\r\n\u65E5";
        expected += i % 3 ? "a\xF0\x9F\x98\x80\r\n" : "\r\n\xE6\x97\xA5";
    }
    EXPECT_TRUE(utf8->editor.PastedBytes(typed, std::nullopt) == expected);
    utf8->editor.PasteBytes(utf8->editor.PastedBytes(typed, std::nullopt));
    EXPECT_TRUE(utf8->editor.Bytes() == expected);
    EXPECT_EQ(utf8->editor.Caret(), expected.size());
}

// A paste that would grow the text past its capacity is refused whole, with the text area's limit
// message, by every way of pasting; one that fits, to the byte, is done. Typing past it beeps.
TEST(TextEditor, PasteBeyondTheCapacityIsRefusedWhole)
{
    const std::string limitMessage = kestrane::ProgramText(kestrane::Msg::MemoTooLarge);
    const std::u16string eleven = u"abcdefghijk", ten = u"abcdefghij";
    const struct {
        const char* what;
        std::size_t anchor, caret;
        std::u16string pasted;
        bool atPointer, menu;
        bool refused;
    } rows[] = {
        {"Ctrl+V, one byte too many", 3, 3, eleven, false, false, true},
        {"Ctrl+V, exactly the capacity", 3, 3, ten, false, false, false},
        {"Ctrl+V over a selection that makes room", 2, 7, u"abcdefghijklmno", false, false, false},
        {"the menu's Paste, one byte too many", 3, 3, eleven, false, true, true},
        {"a middle click, one byte too many", 1, 4, eleven, true, false, true},
        {"a middle click that fits", 1, 4, ten, true, false, false},
    };
    for (const auto& r : rows) {
        auto area = MakeArea("SHIFT_JIS", "0123456789");
        TextEditor& e = area->editor;
        e.SetCapacity(20);
        e.SetSelection(r.anchor, r.caret);
        const auto paste = [&] {
            if (r.atPointer)
                e.PasteAt(TextEditor::kMargin + 200, 10, {r.pasted, ""});
            else if (r.menu)
                e.Do(Command::Paste, {r.pasted, ""});
            else
                e.Paste(r.pasted, std::nullopt);
        };
        if (r.refused) {
            try {
                paste();
                ADD_FAILURE() << r.what << ": not refused";
            } catch (const kestrane::EInvalidOperation& error) {
                EXPECT_EQ(error.Message(), limitMessage) << r.what;
            }
            EXPECT_EQ(e.Bytes(), "0123456789") << r.what;
            EXPECT_EQ(std::pair(e.Anchor(), e.Caret()), std::pair(r.anchor, r.caret)) << r.what << ": the caret stays";
            EXPECT_FALSE(e.CanUndo()) << r.what;
        } else {
            paste();
            EXPECT_LE(e.Size(), 20u) << r.what;
            EXPECT_GT(e.Size(), 10u) << r.what;
        }
    }
    auto area = MakeArea("SHIFT_JIS", "0123456789");
    area->editor.SetCapacity(10);
    area->editor.Type(u"x");
    EXPECT_EQ(area->editor.Bytes(), "0123456789");
    EXPECT_EQ(area->client.refused, 1);
}

// The pieces assistive technology reads by, from the model's own boundaries: a character, a word
// (a run of one class; Japanese scripts each their own), a row, a paragraph, each with its line
// break; at the end of the text a character is empty, a word the one before.
TEST(TextEditor, PiecesAroundAPosition)
{
    using Piece = TextEditor::Piece;
    const std::string japanese = "日本語のテキスト";
    const std::string shiftJis = "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67";
    const std::string marks = "ab\x80\x80 cd\r\nef";
    const struct {
        const char* charset;
        std::string text;
        Piece piece;
        std::size_t pos;
        std::size_t start, end;
    } rows[] = {
        {"UTF-8", "hello world", Piece::Paragraph, 11, 0, 11},
        {"UTF-8", "hello world", Piece::Word, 11, 6, 11},
        {"UTF-8", "hello world", Piece::Word, 5, 5, 6},
        {"UTF-8", "hello world", Piece::Character, 11, 11, 11},
        {"UTF-8", "hello world", Piece::Row, 3, 0, 11},
        {"UTF-8", "", Piece::Word, 0, 0, 0},
        {"UTF-8", "", Piece::Paragraph, 0, 0, 0},
        {"UTF-8", japanese, Piece::Word, 0, 0, 9},
        {"UTF-8", japanese, Piece::Character, 4, 3, 6},
        {"SHIFT_JIS", shiftJis, Piece::Word, 0, 0, 6},
        {"SHIFT_JIS", shiftJis, Piece::Word, 7, 6, 8},
        {"SHIFT_JIS", shiftJis, Piece::Word, 16, 8, 16},
        {"SHIFT_JIS", marks, Piece::Character, 2, 2, 3},
        {"SHIFT_JIS", marks, Piece::Word, 3, 2, 4},
        {"SHIFT_JIS", marks, Piece::Word, 7, 7, 9},
        {"SHIFT_JIS", marks, Piece::Character, 8, 7, 9},
        {"SHIFT_JIS", marks, Piece::Paragraph, 1, 0, 9},
        {"SHIFT_JIS", marks, Piece::Row, 1, 0, 9},
        {"SHIFT_JIS", marks, Piece::Paragraph, 11, 9, 11},
        {"SHIFT_JIS", "ab\r\n", Piece::Paragraph, 4, 4, 4},
        {"SHIFT_JIS", "ab\r\n", Piece::Word, 4, 2, 4},
        {"SHIFT_JIS", "ab", Piece::Word, 99, 0, 2},
    };
    for (const auto& r : rows) {
        auto area = MakeArea(r.charset, r.text);
        EXPECT_EQ(area->editor.PieceAt(r.piece, r.pos), std::pair(r.start, r.end))
            << Hex(r.text) << " piece " << static_cast<int>(r.piece) << " at " << r.pos;
    }
}

// Once every row is laid out, the vertical bar's range is exact: the rows less those in view,
// wherever the view stood while the estimates were larger or smaller, and after edits.
TEST(TextEditor, ScrollRangeIsExactOnceLaidOut)
{
    // Rows fewer than estimated from the length (three bytes of UTF-8 for a character 20 pixels
    // wide), and more (long words that each take a row).
    std::string few, many;
    while (few.size() < 200'000) {
        for (int i = 0; i < 100; ++i)
            few += "\xE3\x81\x82";
        few += "\r\n";
    }
    while (many.size() < 200'000)
        many += "abcdefghijklmno abcdefghijklmno abcdefghijklmno abcdefghijklmno\r\n";
    const auto exact = [](TextEditor& e) {
        const std::uint64_t rows = e.RowCount(), visible = e.VisibleRows();
        return rows > visible ? rows - visible : 0;
    };
    for (const std::string* bytes : {&few, &many}) {
        for (const bool atEnd : {false, true}) {
            for (const bool background : {false, true}) {
                const std::string what = std::string(bytes == &few ? "fewer" : "more") + " rows than estimated" +
                                         (atEnd ? ", at the end" : "") + (background ? ", in the background" : "");
                auto area = MakeArea("UTF-8", *bytes, 300, 200);
                TextEditor& e = area->editor;
                const std::uint64_t estimated = e.ScrollBarPositions().rowsMax;
                e.ScrollToRow(estimated / 2, atEnd);
                if (background) {
                    while (e.LayOutSome()) {
                    }
                } else {
                    e.LayoutAll();
                }
                const TextEditor::ScrollBars bars = e.ScrollBarPositions();
                ASSERT_NE(bars.rowsMax, estimated) << what << ": the estimate was right, nothing to test";
                EXPECT_EQ(bars.rowsMax, exact(e)) << what;
                EXPECT_LE(bars.row, bars.rowsMax) << what;
                EXPECT_EQ(bars.rowsPage, 10u) << what;
                if (atEnd) {
                    EXPECT_EQ(bars.row, bars.rowsMax) << what << ": the end stays in view";
                }

                // Edits make rows estimated again; laid out once more, the range is exact again.
                e.SetSelection(0, bytes->size() / 2);
                e.Type(u"short");
                e.MoveCaret(Unit::Document, Direction::Forward, false);
                e.ReplaceSelection(*bytes);
                e.LayoutAll();
                EXPECT_EQ(e.ScrollBarPositions().rowsMax, exact(e)) << what << ", after edits";
            }
        }
    }

    auto area = MakeArea("SHIFT_JIS", "one\r\ntwo", 300, 200);
    area->editor.LayoutAll();
    EXPECT_EQ(area->editor.ScrollBarPositions().rowsMax, 0u) << "rows fewer than the view holds";
}

// Byte offsets and indexes into the decoded text in UTF-16 units, both ways, at every caret stop
// (and inside characters and breaks, which count as their start).
TEST(Utf16Index, MapsCaretStops)
{
    struct Stop {
        std::size_t byte, index;
    };
    const struct {
        const char* what;
        const char* charset;
        std::string bytes;
        std::vector<Stop> stops;
        std::u16string text;
    } rows[] = {
        {"empty", "UTF-8", "", {{0, 0}}, u""},
        {"ASCII", "UTF-8", "ab", {{0, 0}, {1, 1}, {2, 2}}, u"ab"},
        {"double-byte", "SHIFT_JIS", "a\x82\xA0" "b", {{0, 0}, {1, 1}, {3, 2}, {4, 3}}, u"a\u3042b"},
        {"CR LF", "SHIFT_JIS", "a\r\nb", {{0, 0}, {1, 1}, {3, 2}, {4, 3}}, u"a\nb"},
        {"lone CR and LF are marks", "UTF-8", "\r\r\nb\n", {{0, 0}, {1, 1}, {3, 2}, {4, 3}, {5, 4}},
         u"\xDC0D\nb\xDC0A"},
        {"mark", "UTF-8", "a\xFF" "b", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, u"a\xDCFF" "b"},
        {"a lead byte's pair that does not decode: two marks", "SHIFT_JIS", "\x82\x20" "c",
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, u"\xDC82\xDC20" "c"},
        {"a lead byte at the end", "SHIFT_JIS", "a\x82", {{0, 0}, {1, 1}, {2, 2}}, u"a\xDC82"},
        {"surrogate pair", "UTF-8", "\xF0\x9F\x98\x80x\xC3\xA9", {{0, 0}, {4, 2}, {5, 3}, {7, 4}},
         u"\U0001F600x\u00E9"},
        {"single-byte set", "ISO-8859-1", "\xE9\r\n", {{0, 0}, {1, 1}, {3, 2}}, u"\u00E9\n"},
    };
    for (const auto& r : rows) {
        TextBuffer text(CharUnits::ForCharset(r.charset));
        text.Assign(r.bytes);
        const auto codec = TextCodec::ForCharset(r.charset);
        Utf16Index index(text);
        index.SetCodec(*codec);
        for (std::size_t k = 0; k < r.stops.size(); ++k) {
            const Stop& s = r.stops[k];
            EXPECT_EQ(index.ToUtf16(s.byte), s.index) << r.what << " at byte " << s.byte;
            EXPECT_EQ(index.ToBytes(s.index), s.byte) << r.what << " at index " << s.index;
            if (k + 1 < r.stops.size()) {
                for (std::size_t b = s.byte + 1; b < r.stops[k + 1].byte; ++b)
                    EXPECT_EQ(index.ToUtf16(b), s.index) << r.what << " inside, at byte " << b;
                for (std::size_t i = s.index + 1; i < r.stops[k + 1].index; ++i)
                    EXPECT_EQ(index.ToBytes(i), s.byte) << r.what << " inside, at index " << i;
            }
        }
        EXPECT_EQ(index.Size(), r.stops.back().index) << r.what;
        EXPECT_EQ(index.ToBytes(index.Size() + 5), r.bytes.size()) << r.what;
        EXPECT_EQ(index.Text(0, r.bytes.size()), r.text) << r.what;
        if (r.stops.size() > 2) {
            const Stop& a = r.stops[1];
            const Stop& b = r.stops[2];
            EXPECT_EQ(index.Text(a.byte, b.byte), r.text.substr(a.index, b.index - a.index)) << r.what;
        }
    }
}

// Counts kept through edits equal counts made afresh, in documents long enough for many segments.
TEST(Utf16Index, EditsKeepTheCountsExact)
{
    for (const char* charset : kCharsets) {
        std::mt19937 rng(7);
        const auto codec = TextCodec::ForCharset(charset);
        TextBuffer text(CharUnits::ForCharset(charset));
        text.Assign(RandomBytes(rng, 60 * 1024));
        Utf16Index live(text);
        live.SetCodec(*codec);
        EXPECT_EQ(live.Size(), codec->Decode(text.Bytes()).size()) << charset;
        for (int edit = 0; edit < 40; ++edit) {
            std::uniform_int_distribution<std::size_t> at(0, text.Size());
            const std::size_t pos = at(rng);
            const std::size_t removed = std::min<std::size_t>(text.Size() - pos, rng() % 3 ? rng() % 8 : rng() % 50000);
            const std::string inserted = RandomBytes(rng, rng() % 3 ? rng() % 6 : rng() % 50000);
            text.Replace(pos, removed, inserted);
            live.Edited(pos, removed, inserted.size());
            Utf16Index fresh(text);
            fresh.SetCodec(*codec);
            // Near the edit, and anywhere.
            for (std::size_t p : {pos, pos + inserted.size(), std::min(text.Size(), pos + inserted.size() + 1), at(rng),
                                  at(rng), text.Size()}) {
                p = std::min(p, text.Size());
                ASSERT_EQ(live.ToUtf16(p), fresh.ToUtf16(p)) << charset << " edit " << edit << " at " << p;
                const std::size_t i = fresh.ToUtf16(p);
                ASSERT_EQ(live.ToBytes(i), fresh.ToBytes(i)) << charset << " edit " << edit << " at " << i;
            }
        }
        EXPECT_EQ(live.Size(), codec->Decode(text.Bytes()).size()) << charset;
    }
}
