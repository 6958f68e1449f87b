/*
 * Widget tests for TextView on Qt's offscreen platform. Each test builds a fresh view through
 * View(), drives it with synthesised key, mouse, input-method, wheel and context-menu events, and
 * checks its bytes, anchor and caret as byte offsets. Further tests cover clipboard round trips
 * through the view's own MIME type, background row counting against the vertical scroll bar, and
 * the selection highlight with and without focus. The accessibility tests cover offsets in UTF-16
 * units of the decoded text, arguments from any client, and the bus check Refusal makes against a
 * declared interface. main sets the platform before the QApplication exists.
 */
#include <gtest/gtest.h>

#include "TestHex.hpp"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "layer/TextCodec.hpp"
#include "layer/qt/AccessibleBus.hpp"
#include "layer/qt/TextView.hpp"
#include "layer/text/WordClass.hpp"

using kestrane::os::TextCodec;
using kestrane::qt::TextView;
namespace text = kestrane::text;
using kestrane::text::WordClass;
using kestrane::text::WordClassOf;

namespace {

// A fixed 16-pixel font, also used through QFontMetricsF by the mouse and menu tests, so computed
// points land on the characters the view lays out.
QFont TestFont()
{
    QFont font(QStringLiteral("IPAPGothic"));
    font.setPixelSize(16);
    return font;
}

// The charset and font are set before the bytes, so the bytes are read under the charset being
// tested. The view is 400 by 200 pixels unless a test asks otherwise.
std::unique_ptr<TextView> View(const char* charset, std::string_view bytes, int width = 400, int height = 200)
{
    auto view = std::make_unique<TextView>();
    view->SetCharset(charset);
    view->SetFont(TestFont());
    view->resize(width, height);
    view->SetBytes(bytes);
    return view;
}

// Sends a press and its release straight to the view with sendEvent, needing neither focus nor a
// running event loop. A key of 0 with text stands for typed characters.
void Key(TextView& view, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(&view, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(&view, &release);
}

// Typing is a key event with key code 0 and only text, as the typed-text rows and LargeDocument
// use it.
void Type(TextView& view, const QString& text) { Key(view, 0, Qt::NoModifier, text); }

}  // namespace

// Keys are the model's commands: moves by character, word, row, page and document, Shift
// extending; Backspace and Delete, with Ctrl by word; Enter and Ctrl+Tab type; Tab, Alt and Ctrl
// with a letter type nothing; the undo keys undo and redo.
TEST(TextView, KeysAreEditingCommands)
{
    // One key press: a key code, its modifiers, and the text a keyboard would attach to it, empty
    // by default.
    struct Press {
        int key;
        Qt::KeyboardModifiers mods = Qt::NoModifier;
        QString text = {};
    };
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
    // A plain typed 'x' with no key code, reused by the undo rows to make an edit to undo.
    const Press typeX{0, Qt::NoModifier, QStringLiteral("x")};
    // Two rows: "abあ cd" and "ef gh".
    const std::string start = "ab\x82\xA0 cd\r\nef gh";
    // Byte offsets in start: あ at 2 and 3, the blank at 4, cd at 5 and 6, the break at 7 and 8,
    // the second row from 9, size 14. So Right from 2 goes to 4 over both bytes, End from 1 stops
    // at 7 before the break, and Ctrl+Right from 0 stops at 2, where the word class changes.
    const struct {
        const char* what;
        std::size_t anchor, caret;
        std::vector<Press> keys;
        std::string after;
        std::size_t anchorAfter, caretAfter;
    } rows[] = {
        {"Right", 1, 1, {{Qt::Key_Right}}, start, 2, 2},
        {"Right over a character", 2, 2, {{Qt::Key_Right}}, start, 4, 4},
        {"Shift+Right", 2, 2, {{Qt::Key_Right, shift}}, start, 2, 4},
        {"Left", 4, 4, {{Qt::Key_Left}}, start, 2, 2},
        {"Left collapses a selection", 1, 5, {{Qt::Key_Left}}, start, 1, 1},
        {"Ctrl+Right", 0, 0, {{Qt::Key_Right, ctrl}}, start, 2, 2},
        {"Ctrl+Left", 7, 7, {{Qt::Key_Left, ctrl}}, start, 5, 5},
        {"Home", 6, 6, {{Qt::Key_Home}}, start, 0, 0},
        {"End", 1, 1, {{Qt::Key_End}}, start, 7, 7},
        {"Shift+End", 1, 1, {{Qt::Key_End, shift}}, start, 1, 7},
        {"Ctrl+Home", 12, 12, {{Qt::Key_Home, ctrl}}, start, 0, 0},
        {"Ctrl+Shift+End", 1, 1, {{Qt::Key_End, ctrl | shift}}, start, 1, 14},
        {"Down", 0, 0, {{Qt::Key_Down}}, start, 9, 9},
        {"Up", 9, 9, {{Qt::Key_Up}}, start, 0, 0},
        {"Page Down", 0, 0, {{Qt::Key_PageDown}}, start, 9, 9},
        {"Shift+Page Up", 9, 9, {{Qt::Key_PageUp, shift}}, start, 9, 0},
        {"Ctrl+A", 3, 3, {{Qt::Key_A, ctrl, QStringLiteral("\x01")}}, start, 0, 14},
        {"Backspace", 4, 4, {{Qt::Key_Backspace}}, "ab cd\r\nef gh", 2, 2},
        {"Ctrl+Backspace", 7, 7, {{Qt::Key_Backspace, ctrl}}, "ab\x82\xA0 \r\nef gh", 5, 5},
        {"Delete", 7, 7, {{Qt::Key_Delete}}, "ab\x82\xA0 cdef gh", 7, 7},
        {"Ctrl+Delete", 9, 9, {{Qt::Key_Delete, ctrl}}, "ab\x82\xA0 cd\r\ngh", 9, 9},
        {"typed text", 0, 0, {typeX, {0, Qt::NoModifier, QStringLiteral("字")}}, "x\x8E\x9A" + start, 3, 3},
        {"Return", 2, 2, {{Qt::Key_Return}}, "ab\r\n\x82\xA0 cd\r\nef gh", 4, 4},
        {"keypad Enter", 2, 2, {{Qt::Key_Enter, Qt::KeypadModifier}}, "ab\r\n\x82\xA0 cd\r\nef gh", 4, 4},
        {"Ctrl+Tab", 0, 0, {{Qt::Key_Tab, ctrl}}, "\t" + start, 1, 1},
        {"Tab, Alt+F, Ctrl+B", 0, 0,
         {{Qt::Key_Tab}, {Qt::Key_F, Qt::AltModifier, QStringLiteral("f")}, {Qt::Key_B, ctrl, QStringLiteral("\x02")}},
         start, 0, 0},
        {"Ctrl+Z", 0, 0, {typeX, {Qt::Key_Z, ctrl}}, start, 0, 0},
        {"Ctrl+Shift+Z", 0, 0, {typeX, {Qt::Key_Z, ctrl}, {Qt::Key_Z, ctrl | shift}}, "x" + start, 1, 1},
        {"Ctrl+Y", 0, 0, {typeX, {Qt::Key_Z, ctrl}, {Qt::Key_Y, ctrl}}, "x" + start, 1, 1},
    };
    // Each row starts from a fresh view on the same bytes, so no edit, selection or undo history
    // carries over between rows.
    for (const auto& r : rows) {
        auto view = View("SHIFT_JIS", start);
        view->SetSelection(r.anchor, r.caret);
        for (const Press& p : r.keys)
            Key(*view, p.key, p.mods, p.text);
        EXPECT_EQ(Hex(view->Bytes()), Hex(r.after)) << r.what;
        EXPECT_EQ(view->Anchor(), r.anchorAfter) << r.what;
        EXPECT_EQ(view->Caret(), r.caretAfter) << r.what;
    }
}

// The word classes of the model are those of Qt's character data, for every assigned character.
TEST(TextView, WordClassesAgreeWithQt)
{
    // The reference classifier from Qt's character data. Blanks are space, tab and U+3000, and the
    // script decides Hiragana, Katakana and Han. U+30FC, reached only when its script is none of
    // those three, counts as Katakana. Letters, numbers, marks and underscore make words, and the
    // rest is Other.
    const auto qtClass = [](char32_t c) {
        if (c == ' ' || c == '\t' || c == 0x3000)
            return WordClass::Blank;
        switch (QChar::script(c)) {
        case QChar::Script_Hiragana:
            return WordClass::Hiragana;
        case QChar::Script_Katakana:
            return WordClass::Katakana;
        case QChar::Script_Han:
            return WordClass::Han;
        default:
            break;
        }
        if (c == 0x30FC)
            return WordClass::Katakana;
        if (QChar::isLetterOrNumber(c) || QChar::isMark(c) || c == '_')
            return WordClass::Word;
        return WordClass::Other;
    };
    int differences = 0;
    // Every code point up to U+10FFFF except unassigned ones and surrogates. All differences are
    // counted, but only the first ten are reported, to keep a failure readable.
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (QChar::category(c) == QChar::Other_NotAssigned || QChar::category(c) == QChar::Other_Surrogate)
            continue;
        if (WordClassOf(c) != qtClass(c) && ++differences <= 10)
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
    }
    EXPECT_EQ(differences, 0);
}

// Copy and paste inside the program keep every byte, marks included; text from elsewhere is
// encoded, its line breaks made CR LF.
TEST(TextView, ClipboardKeepsMarks)
{
    // Bytes mixing characters, bytes the test treats as marks, and a lone CR beside a CR LF. Only
    // a byte-exact copy survives the round trip.
    const std::string bytes = "\x82\xA0\x80\x82\x20\r\x81\r\n\xFF\x7F end";
    // Both copy shortcuts and both cut shortcuts: Ctrl+C and Ctrl+Insert copy, and Ctrl+X and
    // Shift+Delete cut.
    const struct {
        bool cut;
        int key;
        Qt::KeyboardModifiers mods;
    } keys[] = {
        {false, Qt::Key_C, Qt::ControlModifier},
        {true, Qt::Key_X, Qt::ControlModifier},
        {false, Qt::Key_Insert, Qt::ControlModifier},
        {true, Qt::Key_Delete, Qt::ShiftModifier},
    };
    for (const auto& k : keys) {
        auto view = View("SHIFT_JIS", bytes);
        view->SetSelection(0, view->Size());
        Key(*view, k.key, k.mods);
        EXPECT_EQ(view->Bytes(), k.cut ? "" : bytes);
        const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
        ASSERT_TRUE(copied);
        // The clipboard carries the decoded text for other programs and the raw bytes under
        // kBytesMime. The paste at the end below must restore the exact bytes, so the view reads
        // the bytes format when it matches.
        EXPECT_EQ(copied->text(), QString::fromStdU16String(TextCodec::ForCharset("SHIFT_JIS")->Decode(bytes)));
        EXPECT_EQ(copied->data(TextView::kBytesMime).toStdString(), bytes);
        view->SetSelection(view->Size(), view->Size());
        Key(*view, Qt::Key_V, Qt::ControlModifier);
        // After a copy the paste doubles the text, and after a cut it restores it.
        EXPECT_EQ(Hex(view->Bytes()), Hex(k.cut ? bytes : bytes + bytes));
    }

    auto view = View("SHIFT_JIS", "");
    // Text from another program has only plain text. CR LF, lone LF and lone CR all become CR LF,
    // あ is encoded, and the last character comes out as '?'. setMimeData gives the clipboard
    // ownership, so the object is not deleted here.
    auto* outside = new QMimeData;
    outside->setText(QStringLiteral("a\r\nb\nc\rあ€"));
    QGuiApplication::clipboard()->setMimeData(outside);
    Key(*view, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(Hex(view->Bytes()), Hex("a\r\nb\r\nc\r\n\x82\xA0?"));

    // Bytes that do not go with the text beside them are not used.
    auto* stale = new QMimeData;
    stale->setText(QStringLiteral("xyz"));
    // The bytes do not match the text beside them, so the paste takes the text.
    stale->setData(TextView::kBytesMime, "abc");
    QGuiApplication::clipboard()->setMimeData(stale);
    view->SetBytes("");
    view->Paste();
    EXPECT_EQ(view->Bytes(), "xyz");
}

// A click places the caret, Shift+click and a drag select from it, a double-click selects a word.
TEST(TextView, MouseSelects)
{
    auto view = View("SHIFT_JIS", "alpha beta gamma\r\nsecond line");
    QWidget* viewport = view->viewport();
    const QFontMetricsF metrics(TestFont());
    // Where the caret stands at the start is where the text begins.
    const QPoint origin = viewport->mapFrom(
        view.get(), static_cast<QWidget*>(view.get())->inputMethodQuery(Qt::ImCursorRectangle).toRect().topLeft());
    // A point 1 pixel past the advance of the given prefix and halfway down row row, by the
    // rounded-up line spacing. A click there falls just inside the character after the prefix, so
    // the caret goes to the prefix's end; at("alp") gives 3.
    const auto at = [&](const char* before, int row = 0) {
        return origin + QPoint(static_cast<int>(metrics.horizontalAdvance(QString::fromLatin1(before))) + 1,
                               static_cast<int>((row + 0.5) * std::ceil(metrics.lineSpacing())));
    };
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at("alp"));
    EXPECT_EQ(view->Caret(), 3u);
    // A Shift+click beyond the second row's text keeps anchor 3 and moves the caret to the
    // document's end.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, at("second line and beyond", 1));
    EXPECT_EQ(view->Anchor(), 3u);
    EXPECT_EQ(view->Caret(), view->Size());
    // A double-click inside "beta" selects the word alone, without the blanks around it.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at("alpha be"));
    EXPECT_EQ(view->SelectedBytes(), "beta");
    // A drag from just after "alpha" to just inside "g" selects " beta g", leading blank included.
    QTest::mousePress(viewport, Qt::LeftButton, {}, at("alpha"));
    QTest::mouseMove(viewport, at("alpha beta g"));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at("alpha beta g"));
    EXPECT_EQ(view->SelectedBytes(), " beta g");
}

// A commit from the input method is typed text; what it is still composing is not in the text.
TEST(TextView, InputMethodCommits)
{
    auto view = View("SHIFT_JIS", "ab");
    view->SetSelection(1, 1);
    QInputMethodEvent compose(QStringLiteral("にほん"), {});
    QApplication::sendEvent(view.get(), &compose);
    EXPECT_EQ(view->Bytes(), "ab");
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("日本"));
    QApplication::sendEvent(view.get(), &commit);
    // The commit is encoded and inserted at caret 1. The caret then stands at byte 5, 1 plus the
    // four committed bytes, while the input method sees position 3 in UTF-16 units of "a日本b".
    EXPECT_EQ(Hex(view->Bytes()), Hex("a\x93\xFA\x96\x7B" "b"));
    EXPECT_EQ(view->Caret(), 5u);
    const QWidget& widget = *view;
    EXPECT_TRUE(widget.inputMethodQuery(Qt::ImCursorRectangle).toRect().isValid());
    EXPECT_EQ(widget.inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("a日本b"));
    EXPECT_EQ(widget.inputMethodQuery(Qt::ImCursorPosition).toInt(), 3);
}

// A long document: the end is reachable by key and by the scroll bar, and edits there land.
TEST(TextView, LargeDocument)
{
    std::string bytes;
    // About two megabytes of short lines, far more rows than fit in the 300 by 200 view.
    for (int i = 0; bytes.size() < 2'000'000; ++i)
        bytes += "line " + std::to_string(i) + " of a document that wraps in a narrow view\r\n";
    auto view = View("SHIFT_JIS", bytes, 300, 200);
    // grab() renders the view offscreen, so layout and the scroll bar range are set before they
    // are read.
    view->grab();
    QScrollBar* bar = view->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 1000);
    // Ctrl+End must bring the bar all the way down once the view is rendered again.
    Key(*view, Qt::Key_End, Qt::ControlModifier);
    view->grab();
    EXPECT_EQ(bar->value(), bar->maximum());
    // Typing at the end appends exactly the one byte.
    Type(*view, QStringLiteral("!"));
    EXPECT_EQ(view->Bytes(), bytes + "!");
    Key(*view, Qt::Key_PageUp);
    // A page up from the end moves the caret back more than 100 bytes.
    EXPECT_LT(view->Caret(), bytes.size() - 100);
    const int before = bar->value();
    // One wheel notch, an angle delta of +120 on y, scrolls towards the top.
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    EXPECT_LT(bar->value(), before);
    // After the bar is moved to the middle and everything is laid out, the maximum is the row
    // count minus the page step, so the bar counts rows.
    bar->setValue(bar->maximum() / 2);
    view->grab();
    view->LayoutAll();
    EXPECT_EQ(bar->maximum(), static_cast<int>(view->RowCount()) - bar->pageStep());
}

// While the rows are counted in the background, the scroll bar follows the count only a few times
// a second, however long it takes, not after every slice of the work.
TEST(TextView, BackgroundLayoutMovesTheScrollBarOnlyNowAndThen)
{
    // Words that each take most of a row: more rows than estimated from the length, so the count
    // changes as they are laid out.
    std::string bytes;
    // About four megabytes, enough that counting the rows takes many slices of background work.
    for (int i = 0; bytes.size() < 4'000'000; ++i)
        bytes += std::to_string(i) + "abcdefghijklmnopqrst abcdefghijklmnopqrst abcdefghijklmnopqrst "
                                     "abcdefghijklmnopqrst abcdefghijklmnopqrst\r\n";
    // The view starts empty and is shown, so the connections below see every bar change that
    // SetBytes and the background layout cause.
    auto view = View("SHIFT_JIS", "", 300, 200);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    int barChanges = 0;
    QScrollBar* bar = view->verticalScrollBar();
    QObject::connect(bar, &QScrollBar::rangeChanged, [&] { ++barChanges; });
    QObject::connect(bar, &QScrollBar::valueChanged, [&] { ++barChanges; });
    QElapsedTimer elapsed;
    elapsed.start();
    view->SetBytes(bytes);
    // Pumps events in turns of at most 10 ms until the layout finishes or two minutes pass.
    while (view->LayingOut() && elapsed.elapsed() < 120'000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_FALSE(view->LayingOut());
    // Allows two bar changes, range and value, per 250 ms of layout plus three spare periods. One
    // second of layout allows 2 × (4 + 3) = 14.
    EXPECT_LE(barChanges, 2 * (elapsed.elapsed() / 250 + 3)) << elapsed.elapsed() << " ms of layout";
}

// The context menu lists the model's commands with their access keys and shortcuts, each enabled
// only where it can act; a right click outside the selection moves the caret first, one inside it
// keeps it; the keys open it at the caret; a chosen item acts on the text.
TEST(TextView, ContextMenu)
{
    const std::string text = "alpha beta gamma";
    const QFontMetricsF metrics(TestFont());
    // The three ways the menu can open: a right click on the viewport, Shift+F10, and a keyboard
    // context-menu event as the Menu key sends.
    enum class Open { RightClick, ShiftF10, MenuKey };
    const struct {
        const char* what;
        std::size_t anchor, caret;
        bool clipboard;
        Open open;
        const char* at;  // the text before the click
        // One flag per item, in the order Undo, Cut, Copy, Paste, Delete, Select All. With the
        // whole text selected, Select All is off. Paste is on only in rows that put text on the
        // clipboard.
        std::vector<bool> enabled;
        int key;
        std::string after;
        std::size_t selFrom, selTo;
    } rows[] = {
        {"right click in the selection, Cut", 6, 10, false, Open::RightClick, "alpha be",
         {false, true, true, false, true, true}, Qt::Key_T, "alpha  gamma", 6, 6},
        {"right click outside it", 6, 10, true, Open::RightClick, "al",
         {false, false, false, true, false, true}, Qt::Key_Escape, text, 2, 2},
        {"Shift+F10, Select All", 3, 3, false, Open::ShiftF10, nullptr,
         {false, false, false, false, false, true}, Qt::Key_A, text, 0, text.size()},
        {"Menu key, Delete", 0, text.size(), true, Open::MenuKey, nullptr,
         {false, true, true, true, true, false}, Qt::Key_D, "", 0, 0},
        {"Menu key, Paste", 0, 5, true, Open::MenuKey, nullptr,
         {false, true, true, true, true, true}, Qt::Key_P, "pasted beta gamma", 6, 6},
    };
    for (const auto& r : rows) {
        auto view = View("SHIFT_JIS", text);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->setFocus();
        // The clipboard is set or cleared per row, and that alone decides whether Paste is
        // enabled.
        if (r.clipboard)
            QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
        else
            QGuiApplication::clipboard()->clear();
        view->SetSelection(r.anchor, r.caret);

        QStringList captions;
        std::vector<bool> enabled;
        QPoint menuAt;
        // The menu is read from a zero-delay timer, because opening it waits in the menu's loop
        // until an item is chosen. The lambda records the captions, enabled states and position,
        // then picks an item by its access key, or closes the menu with Escape. If no popup is
        // active it does nothing, and the expectations below fail.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* a : menu->actions()) {
                if (a->isSeparator())
                    continue;
                captions << a->text();
                enabled.push_back(a->isEnabled());
            }
            menuAt = menu->pos();
            QTest::keyClick(menu, static_cast<Qt::Key>(r.key));
        });
        QWidget* viewport = view->viewport();
        // Read before the menu opens. A menu opened by key must appear at the caret rectangle's
        // bottom-left corner, in global coordinates.
        const text::TextEditor::Rect caret = view->Editor().CaretRect();
        if (r.open == Open::RightClick) {
            // 4 pixels past the prefix's advance and 5 down, on the first row.
            const QPoint at(static_cast<int>(metrics.horizontalAdvance(QString::fromLatin1(r.at))) + 4, 5);
            // Press, menu event and release, in the order a real right click delivers them. The
            // caret placement for a click outside the selection then happens around the menu's
            // opening.
            QTest::mousePress(viewport, Qt::RightButton, {}, at);
            QContextMenuEvent menu(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
            QApplication::sendEvent(viewport, &menu);
            QTest::mouseRelease(viewport, Qt::RightButton, {}, at);
        } else if (r.open == Open::ShiftF10) {
            Key(*view, Qt::Key_F10, Qt::ShiftModifier);
        } else {
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, {}, {});
            QApplication::sendEvent(view.get(), &menu);
        }
        EXPECT_EQ(captions, QStringList({"&Undo\tCtrl+Z", "Cu&t\tCtrl+X", "&Copy\tCtrl+C", "&Paste\tCtrl+V",
                                         "&Delete\tDel", "Select &All\tCtrl+A"}))
            << r.what;
        EXPECT_EQ(enabled, r.enabled) << r.what;
        if (r.open != Open::RightClick) {
            EXPECT_EQ(menuAt, viewport->mapToGlobal(QPoint(caret.x, caret.y + caret.height))) << r.what << ": at the caret";
        }
        EXPECT_EQ(view->Bytes(), r.after) << r.what;
        EXPECT_EQ(view->Editor().SelectionStart(), r.selFrom) << r.what;
        EXPECT_EQ(view->Editor().SelectionEnd(), r.selTo) << r.what;
    }
    // The last row puts "pasted" on the clipboard and then pastes. The clipboard still reads
    // "pasted", so Paste does not write to it.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("pasted"));
}

// While the thumb of the vertical bar is dragged, the rows counted in the background change
// neither its range nor its position; once let go, the bar shows the exact range.
TEST(TextView, ScrollBarHoldsStillWhileDragged)
{
    // Long words that each take a row: far more rows than estimated from the length.
    std::string bytes;
    // About a megabyte of lines of long words, giving far more rows than an estimate from the
    // length.
    while (bytes.size() < 1'000'000)
        bytes += "abcdefghijklmnopqrst abcdefghijklmnopqrst abcdefghijklmnopqrst abcdefghijklmnopqrst\r\n";
    auto view = View("SHIFT_JIS", "", 300, 200);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->SetBytes(bytes);
    QScrollBar* bar = view->verticalScrollBar();
    // setSliderDown stands for the user holding the thumb. The thumb is put at the middle, then
    // range, value and page step are recorded.
    bar->setSliderDown(true);
    bar->setSliderPosition(bar->maximum() / 2);
    const int maximum = bar->maximum(), value = bar->value(), page = bar->pageStep();
    int changes = 0;
    QObject::connect(bar, &QScrollBar::rangeChanged, [&] { ++changes; });
    QObject::connect(bar, &QScrollBar::valueChanged, [&] { ++changes; });
    QElapsedTimer elapsed;
    elapsed.start();
    while (view->LayingOut() && elapsed.elapsed() < 120'000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        // Repainting each turn gives painting its chance to touch the bar while the thumb is held.
        view->repaint();
    }
    ASSERT_FALSE(view->LayingOut());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(bar->maximum(), maximum);
    EXPECT_EQ(bar->value(), value);
    EXPECT_EQ(bar->pageStep(), page);
    // Letting go must apply the exact range at once, since it is checked without processing
    // further events.
    bar->setSliderDown(false);
    EXPECT_NE(bar->maximum(), maximum) << "the estimate was right: nothing tested";
    EXPECT_EQ(bar->maximum(), static_cast<int>(view->RowCount()) - bar->pageStep());
    // The bar's value is the editor's first row from ScrollBarPositions.
    EXPECT_EQ(bar->value(), static_cast<int>(view->Editor().ScrollBarPositions().row));
}

// The selection shows only while the view has the focus.
TEST(TextView, HidesSelectionWithoutFocus)
{
    auto view = View("SHIFT_JIS", "selected \x82\xA0\x80 text");
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    view->setFocus();
    view->SelectAll();
    // The highlight colour of the active palette, the one the selection is drawn in while focused.
    const QColor highlight = view->palette().color(QPalette::Active, QPalette::Highlight);
    const auto highlighted = [&] {
        const QImage image = view->viewport()->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += image.pixelColor(x, y) == highlight;
        return count;
    };
    EXPECT_GT(highlighted(), 100);
    view->clearFocus();
    // With the focus gone, no pixel of that colour remains.
    EXPECT_EQ(highlighted(), 0);
}

// What assistive technology reads and does: offsets count UTF-16 units of the decoded text (a
// line break one, a mark one, shown as U+FFFD), lines are rows, edits are steps to undo.
TEST(TextView, AccessibleText)
{
    // "abあ", a mark, " cd", a break, "ef gh": 13 units.
    const std::string start = "ab\x82\xA0\x80 cd\r\nef gh";
    auto view = View("SHIFT_JIS", start);
    view->show();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view.get());
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::EditableText);
    EXPECT_TRUE(iface->state().multiLine);
    EXPECT_TRUE(iface->state().editable);
    QAccessibleTextInterface* text = iface->textInterface();
    QAccessibleEditableTextInterface* editable = iface->editableTextInterface();
    ASSERT_NE(text, nullptr);
    ASSERT_NE(editable, nullptr);
    // 13 UTF-16 units: a, b, あ, the mark, blank, c, d, the break as one unit, then e, f, blank, g,
    // h.
    EXPECT_EQ(text->characterCount(), 13);
    EXPECT_EQ(text->text(0, -1), QString::fromUtf16(u"ab\u3042\uFFFD cd\nef gh"));

    // Unit 3 is the mark. In bytes it is 4, after "ab" and the two bytes of あ.
    text->setCursorPosition(3);
    EXPECT_EQ(view->Caret(), 4u);
    EXPECT_EQ(text->cursorPosition(), 3);
    // Units 1 to 5 are bytes 1 to 6, as あ is two bytes but one unit.
    text->setSelection(0, 1, 5);
    EXPECT_EQ(view->Anchor(), 1u);
    EXPECT_EQ(view->Caret(), 6u);
    int from = -1, to = -1;
    text->selection(0, &from, &to);
    EXPECT_EQ(std::pair(from, to), std::pair(1, 5));
    // Removing the only selection leaves a count of zero.
    text->removeSelection(0);
    EXPECT_EQ(text->selectionCount(), 0);

    const struct {
        const char* what;
        int offset;
        QAccessible::TextBoundaryType boundary;
        int side;  // -1 before, 0 at, 1 after
        QString found;
        int from, to;
    } around[] = {
        {"the first row, with its break", 2, QAccessible::LineBoundary, 0, QString::fromUtf16(u"ab\u3042\uFFFD cd\n"), 0, 8},
        {"the row of the end", 13, QAccessible::LineBoundary, 0, "ef gh", 8, 13},
        {"the row before", 9, QAccessible::LineBoundary, -1, QString::fromUtf16(u"ab\u3042\uFFFD cd\n"), 0, 8},
        {"the row after", 2, QAccessible::LineBoundary, 1, "ef gh", 8, 13},
        {"a word", 6, QAccessible::WordBoundary, 0, "cd", 5, 7},
        {"the word after, past the break", 6, QAccessible::WordBoundary, 1, "\n", 7, 8},
        {"a character", 2, QAccessible::CharBoundary, 0, QString::fromUtf16(u"\u3042"), 2, 3},
        {"a mark", 3, QAccessible::CharBoundary, 0, QString::fromUtf16(u"\uFFFD"), 3, 4},
    };
    for (const auto& a : around) {
        int s = -1, e = -1;
        const QString found = a.side < 0   ? text->textBeforeOffset(a.offset, a.boundary, &s, &e)
                              : a.side > 0 ? text->textAfterOffset(a.offset, a.boundary, &s, &e)
                                           : text->textAtOffset(a.offset, a.boundary, &s, &e);
        EXPECT_EQ(found, a.found) << a.what;
        EXPECT_EQ(std::pair(s, e), std::pair(a.from, a.to)) << a.what;
    }

    // The rectangle of unit 5, the c, maps back to 5 at its centre.
    const QRect rect = text->characterRect(5);
    EXPECT_GT(rect.width(), 0);
    EXPECT_EQ(text->offsetAtPoint(rect.center()), 5);
    // Units 8 and 9 share the second row's top, which lies below the first row's.
    EXPECT_LT(text->characterRect(9).top(), text->characterRect(8).top() + 1) << "same row";
    EXPECT_GT(text->characterRect(8).top(), rect.top()) << "next row";

    // Three edits in units. X goes in at 8 before "ef", 字 replaces "ab" at 0 to 2, then 1 to 2,
    // which by then is あ, is deleted. Only the mark, now after 字, stays between them.
    editable->insertText(8, QStringLiteral("X"));
    editable->replaceText(0, 2, QString::fromUtf16(u"\u5B57"));
    editable->deleteText(1, 2);
    EXPECT_EQ(Hex(view->Bytes()), Hex("\x8E\x9A\x80 cd\r\nXef gh"));
    // Three undos must restore the start bytes, so each accessible edit is one undo step.
    for (int step = 0; step < 3; ++step)
        view->Undo();
    EXPECT_EQ(Hex(view->Bytes()), Hex(start)) << "each edit one step to undo";
}

// Any program on the accessibility bus may send any request. Every entry point of the view's
// accessible text, editable text, actions and value, called with hostile arguments (negative,
// huge, reversed, inside a character, on texts with marks), answers within the text, and only an
// edit changes the text, as it asked. No timing: each answer costs at most the text it covers by
// construction (the hangs this guards against never answered at all).
TEST(TextView, AccessibleRequestsFromAnyClient)
{
    // Extreme and near-edge offsets, and -1, which the text interface reads as the end.
    const int huge[] = {INT_MIN, -2, -1, 0, 1, 2, 3, 10'000'000, INT_MAX};
    const QAccessible::TextBoundaryType boundaries[] = {
        QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary,
        QAccessible::ParagraphBoundary, QAccessible::LineBoundary, QAccessible::NoBoundary};
    const struct {
        const char* charset;
        std::string bytes;
    } texts[] = {
        {"UTF-8", "hello world"},
        {"UTF-8", "日本語のテキスト"},
        {"UTF-8", "a\xF0\x9F\x98\x80" "b\r\n\r\nc"},
        {"SHIFT_JIS", "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67"},
        {"SHIFT_JIS", "\x93\xFA\x80 \xFD\xFF\r\n\x82\xA0 ab\r\n"},
    };
    for (const auto& t : texts) {
        auto view = View(t.charset, t.bytes);
        view->show();
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view.get());
        ASSERT_NE(iface, nullptr);
        QAccessibleTextInterface* text = iface->textInterface();
        const auto* accessible = dynamic_cast<kestrane::qt::TextViewAccessible*>(iface);
        ASSERT_NE(accessible, nullptr);
        const int count = text->characterCount();
        const QString all = text->text(0, -1);
        // Every offset from 0 to count + 1 as well, one past the end included.
        std::vector<int> offsets(std::begin(huge), std::end(huge));
        for (int o = 0; o <= count + 1; ++o)
            offsets.push_back(o);
        const std::string where = Hex(t.bytes);

        for (int offset : offsets) {
            // The offset as the interface should read it: -1 is the end, and any other value
            // clamps into 0 to count.
            const int at = offset == -1 ? count : std::clamp(offset, 0, count);
            for (QAccessible::TextBoundaryType boundary : boundaries) {
                for (int side = -1; side <= 1; ++side) {
                    // Starting at -2 tells an untouched output from the -1, -1 reply that means no
                    // such span.
                    int s = -2, e = -2;
                    const QString found = side < 0   ? text->textBeforeOffset(offset, boundary, &s, &e)
                                          : side > 0 ? text->textAfterOffset(offset, boundary, &s, &e)
                                                     : text->textAtOffset(offset, boundary, &s, &e);
                    const std::string what = where + " offset " + std::to_string(offset) + " boundary " +
                                             std::to_string(boundary) + " side " + std::to_string(side);
                    // A -1, -1 span must come with empty text.
                    if (s == -1 && e == -1) {
                        EXPECT_TRUE(found.isEmpty()) << what;
                        continue;
                    }
                    // Any other span lies within the text, and the returned string is exactly that
                    // slice.
                    ASSERT_TRUE(0 <= s && s <= e && e <= count) << what << ": " << s << ", " << e;
                    EXPECT_EQ(found, all.mid(s, e - s)) << what;
                    // A span at the offset contains it, or it stands at the end. A span before it
                    // ends at or before it. A span after it starts at least at the offset minus
                    // one: after offset 5, a start of 4 passes but 3 does not.
                    if (side == 0 && boundary != QAccessible::NoBoundary) {
                        EXPECT_TRUE(s <= at && (at < e || at == count)) << what << ": " << s << ", " << e;
                    } else if (side < 0) {
                        EXPECT_LE(e, at) << what;
                    } else if (side > 0) {
                        EXPECT_GT(s, at == count ? -1 : at - 2) << what;
                    }
                }
            }
            // Where an offset lands: clamped to the text (-1 at its start), and inside a surrogate
            // pair at its character.
            const auto landed = [&](int o) {
                const int c = std::clamp(o, 0, count);
                return c > 0 && c < count && all[c - 1].isHighSurrogate() ? c - 1 : c;
            };
            const int clamped = std::clamp(offset, 0, count);
            // Any offset, even INT_MIN, has the rectangle of its clamped offset, with a height.
            const QRect character = text->characterRect(offset);
            EXPECT_GT(character.height(), 0) << where << " character " << offset;
            EXPECT_EQ(character, text->characterRect(clamped)) << where << " character " << offset;
            int s = -2, e = -2;
            // No attributes, reported as a run over the whole text whatever the offset.
            EXPECT_EQ(text->attributes(offset, &s, &e), QString()) << where;
            EXPECT_EQ(std::make_pair(s, e), std::make_pair(0, count)) << where << " attributes at " << offset;
            // There is one selection, number 0: another number sets, removes and reads nothing.
            text->setSelection(0, 0, count);
            const int otherNumber = offset == 0 ? 1 : offset;
            text->setSelection(otherNumber, 1, 1);
            text->removeSelection(otherNumber);
            text->selection(otherNumber, &s, &e);
            EXPECT_EQ(std::make_pair(s, e), std::make_pair(0, 0)) << where << " selection number " << otherNumber;
            text->selection(0, &s, &e);
            EXPECT_EQ(std::make_pair(s, e), std::make_pair(0, count)) << where << " after number " << otherNumber;
            text->setCursorPosition(offset);
            EXPECT_EQ(text->cursorPosition(), landed(offset)) << where << " caret to " << offset;
            // For each pair of offsets, setSelection(0, offset, other) and addSelection(other,
            // offset), ends reversed, must give the same ordered selection of landed offsets. When
            // both land on the same unit there is none, and the count is 0.
            for (int other : huge) {
                const std::string range = where + " range " + std::to_string(offset) + ", " + std::to_string(other);
                const int low = std::min(landed(offset), landed(other)), high = std::max(landed(offset), landed(other));
                for (bool added : {false, true}) {
                    if (added)
                        text->addSelection(other, offset);
                    else
                        text->setSelection(0, offset, other);
                    s = e = -2;
                    text->selection(0, &s, &e);
                    EXPECT_EQ(std::make_pair(s, e), low == high ? std::make_pair(0, 0) : std::make_pair(low, high))
                        << range << (added ? " added" : " set");
                    EXPECT_EQ(text->selectionCount(), low == high ? 0 : 1) << range;
                }
                // Scrolling to a substring must change neither selection nor caret, and reading
                // any range must return.
                const int caret = text->cursorPosition();
                text->scrollToSubstring(offset, other);
                text->selection(0, &s, &e);
                EXPECT_EQ(std::make_pair(s, e), low == high ? std::make_pair(0, 0) : std::make_pair(low, high))
                    << range << ": scrolling selects nothing";
                EXPECT_EQ(text->cursorPosition(), caret) << range << ": scrolling moves no caret";
                (void)text->text(offset, other);

                // The range's rectangle holds each of its characters' and reaches from the first
                // one's top to the last one's bottom; on one row it is just theirs.
                const int from = clamped, to = other == -1 ? count : std::clamp(other, 0, count);
                QRect characters;
                bool oneRow = true;
                for (int i = from; i < to; ++i) {
                    characters |= text->characterRect(i);
                    oneRow = oneRow && text->characterRect(i).top() == text->characterRect(from).top();
                }
                // The extents are empty exactly when the range is empty or reversed. Otherwise
                // they hold every character's rectangle, share their top and bottom, and equal
                // their union when all lie on one row.
                const QRect extents = kestrane::qt::RangeExtents(iface, offset, other);
                EXPECT_EQ(extents.isEmpty(), to <= from) << range;
                if (to <= from)
                    continue;
                EXPECT_TRUE(extents.contains(characters)) << range;
                EXPECT_EQ(extents.top(), characters.top()) << range;
                EXPECT_EQ(extents.bottom(), characters.bottom()) << range;
                if (oneRow) {
                    EXPECT_EQ(extents, characters) << range;
                }
            }
        }
        // A point far outside the view is at no offset.
        EXPECT_EQ(text->offsetAtPoint(QPoint(INT_MIN, INT_MAX)), -1);
        // Reading a range clamps both ends into the text, and a reversed range reads as empty. For
        // text(1, -2), -2 is not the end marker.
        EXPECT_EQ(text->text(INT_MIN, INT_MAX), all);
        EXPECT_EQ(text->text(INT_MAX, INT_MIN), QString());
        EXPECT_EQ(text->text(1, -2), QString());
        EXPECT_EQ(text->text(0, INT_MAX), all);

        // Actions by any name, and the values of the parts (the scroll bars) at any value.
        if (QAccessibleActionInterface* actions = iface->actionInterface()) {
            // The declared action names plus an empty and an unknown name. Each is run and asked
            // for its bindings and description.
            for (const QString& name : actions->actionNames() + QStringList{QString(), QStringLiteral("bogus")}) {
                actions->doAction(name);
                (void)actions->keyBindingsForAction(name);
                (void)actions->localizedActionDescription(name);
            }
        }
        // The view has no value interface itself. Its children get extreme and wrongly typed
        // values, and indices one past each end are asked for too.
        EXPECT_EQ(iface->valueInterface(), nullptr);
        for (int i = -1; i <= iface->childCount() + 1; ++i) {
            QAccessibleInterface* child = iface->child(i);
            QAccessibleValueInterface* value = child ? child->valueInterface() : nullptr;
            if (!value)
                continue;
            for (const QVariant& v : {QVariant(INT_MIN), QVariant(INT_MAX), QVariant(QStringLiteral("x")), QVariant()})
                value->setCurrentValue(v);
        }
        // None of these requests is an edit, so bytes and modified state must be unchanged.
        EXPECT_EQ(Hex(view->Bytes()), Hex(t.bytes)) << "no request but an edit changes the text";
        EXPECT_FALSE(view->Modified()) << where;
    }

    // Edits land where they are clamped to, a reversed range is empty, and the client's own
    // characters are all that goes in, however long it says they are.
    using kestrane::qt::InsertedText;
    // InsertedText cuts the client's text to the length it states when that is shorter and ignores
    // a larger or negative length. It never keeps half a surrogate pair: two units of "a" plus a
    // pair keep only "a".
    EXPECT_EQ(InsertedText(QStringLiteral("SHORT"), 200), QStringLiteral("SHORT"));
    EXPECT_EQ(InsertedText(QStringLiteral("SHORT"), INT_MAX), QStringLiteral("SHORT"));
    EXPECT_EQ(InsertedText(QStringLiteral("SHORT"), -1), QStringLiteral("SHORT"));
    EXPECT_EQ(InsertedText(QStringLiteral("SHORT"), 2), QStringLiteral("SH"));
    EXPECT_EQ(InsertedText(QStringLiteral("SHORT"), 0), QString());
    EXPECT_EQ(InsertedText(QString::fromUtf8("a\xF0\x9F\x98\x80"), 2), QStringLiteral("a")) << "not half a pair";
    const std::string start = "ab\x82\xA0\x80 cd";
    using Editable = QAccessibleEditableTextInterface;
    // Each edit clamps its ends into the text, and a reversed range is empty at its start.
    // deleteText(5, 2) removes nothing, while replaceText(INT_MAX, INT_MIN) clamps to an empty
    // range at the end and appends "Y".
    const struct {
        const char* what;
        std::function<void(Editable&)> edit;
        std::string after;
    } edits[] = {
        {"insert before the start", [](Editable& e) { e.insertText(INT_MIN, QStringLiteral("X")); }, "X" + start},
        {"insert past the end", [](Editable& e) { e.insertText(INT_MAX, QStringLiteral("X")); }, start + "X"},
        {"insert with a length past the text",
         [](Editable& e) { e.insertText(1, InsertedText(QStringLiteral("SHORT"), 200)); }, "aSHORTb\x82\xA0\x80 cd"},
        {"delete a reversed range", [](Editable& e) { e.deleteText(5, 2); }, start},
        {"delete from before the start", [](Editable& e) { e.deleteText(INT_MIN, 2); }, "\x82\xA0\x80 cd"},
        {"delete to past the end", [](Editable& e) { e.deleteText(3, INT_MAX); }, "ab\x82\xA0"},
        {"replace a reversed huge range", [](Editable& e) { e.replaceText(INT_MAX, INT_MIN, QStringLiteral("Y")); },
         start + "Y"},
        {"replace a mark", [](Editable& e) { e.replaceText(3, 4, QStringLiteral("Z")); }, "ab\x82\xA0Z cd"},
    };
    // A fresh view per edit. One undo must restore the start, so each edit is a single step.
    for (const auto& e : edits) {
        auto view = View("SHIFT_JIS", start);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view.get());
        e.edit(*iface->editableTextInterface());
        EXPECT_EQ(Hex(view->Bytes()), Hex(e.after)) << e.what;
        view->Undo();
        EXPECT_EQ(Hex(view->Bytes()), Hex(start)) << e.what << ": one step to undo";
    }
    // The character after 'a' takes units 1 and 2 as a surrogate pair, so offset 2 is inside it,
    // and the X goes in before the whole character.
    auto view = View("UTF-8", "a\xF0\x9F\x98\x80" "b");
    QAccessible::queryAccessibleInterface(view.get())->editableTextInterface()->insertText(2, QStringLiteral("X"));
    EXPECT_EQ(view->Bytes(), "aX\xF0\x9F\x98\x80" "b") << "inside a pair: before its character";
}

// Requests are checked against what the object declares before anything acts on them: Qt's bridge
// reads arguments by position without looking whether they are there.
TEST(AccessibleBus, RefusesRequestsThatDoNotMatchTheDeclaration)
{
    // Introspection XML for the check. GetCharacterExtents puts an out argument between its ins,
    // so only the ins in order make its signature, "iu". Value has both a CurrentValue property
    // and a SetCurrentValue method, and the table expects calls to that method refused as unknown.
    const QString declared = QStringLiteral(R"(
  <interface name="org.a11y.atspi.Text">
    <property access="read" type="i" name="CaretOffset"/>
    <method name="GetText">
      <arg direction="in" type="i" name="startOffset"/>
      <arg direction="in" type="i" name="endOffset"/>
      <arg direction="out" type="s"/>
    </method>
    <method name="GetCharacterExtents">
      <arg direction="in" type="i" name="offset"/>
      <arg direction="out" type="i" name="x"/>
      <arg direction="in" type="u" name="coordType"/>
    </method>
  </interface>
  <interface name="org.a11y.atspi.Value">
    <property access="readwrite" type="d" name="CurrentValue"/>
    <method name="SetCurrentValue">
      <arg direction="in" type="d" name="value"/>
    </method>
  </interface>
  <interface name="org.a11y.atspi.Accessible">
    <method name="GetRole">
      <arg direction="out" type="u"/>
    </method>
  </interface>
)");
    const QString text = QStringLiteral("org.a11y.atspi.Text"), value = QStringLiteral("org.a11y.atspi.Value");
    const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    const struct {
        const char* what;
        QString interface, member, signature, propertyInterface, propertyName;
        QDBusError::ErrorType expected;  // NoError: it goes on
    } rows[] = {
        {"as declared", text, "GetText", "ii", {}, {}, QDBusError::NoError},
        {"no arguments", text, "GetText", "", {}, {}, QDBusError::InvalidArgs},
        {"too few", text, "GetText", "i", {}, {}, QDBusError::InvalidArgs},
        {"too many", text, "GetText", "iii", {}, {}, QDBusError::InvalidArgs},
        {"a wrong type", text, "GetText", "is", {}, {}, QDBusError::InvalidArgs},
        {"a type of the same size", text, "GetText", "iu", {}, {}, QDBusError::InvalidArgs},
        {"inputs declared after outputs", text, "GetCharacterExtents", "iu", {}, {}, QDBusError::NoError},
        {"outputs sent as inputs", text, "GetCharacterExtents", "iiu", {}, {}, QDBusError::InvalidArgs},
        {"no arguments declared", accessible, "GetRole", "", {}, {}, QDBusError::NoError},
        {"an argument to a method without", accessible, "GetRole", "i", {}, {}, QDBusError::InvalidArgs},
        {"answered though not declared", accessible, "GetInterfaces", "", {}, {}, QDBusError::NoError},
        {"a method not declared", text, "GetBoundedRanges", "iiiiuuu", {}, {}, QDBusError::UnknownMethod},
        {"an interface the object lacks", "org.a11y.atspi.Table", "GetNRows", "", {}, {}, QDBusError::UnknownMethod},
        {"the value's method, read by Qt as its setter", value, "SetCurrentValue", "d", {}, {},
         QDBusError::UnknownMethod},
        {"a property", properties, "Get", "ss", text, "CaretOffset", QDBusError::NoError},
        {"a property of another interface", properties, "Get", "ss", value, "CaretOffset", QDBusError::UnknownProperty},
        {"a method's name as a property", properties, "Get", "ss", text, "CharacterExtents",
         QDBusError::UnknownProperty},
        {"Get without a name", properties, "Get", "s", text, {}, QDBusError::InvalidArgs},
        {"Get without anything", properties, "Get", "", {}, {}, QDBusError::InvalidArgs},
        {"Get with a value", properties, "Get", "ssv", text, "CaretOffset", QDBusError::InvalidArgs},
        {"Set of a writable property", properties, "Set", "ssv", value, "CurrentValue", QDBusError::NoError},
        {"Set without the value", properties, "Set", "ss", value, "CurrentValue", QDBusError::InvalidArgs},
        {"Set of a read-only property", properties, "Set", "ssv", text, "CaretOffset", QDBusError::PropertyReadOnly},
        {"GetAll", properties, "GetAll", "s", text, {}, QDBusError::NotSupported},
        {"another member of Properties", properties, "Remove", "ss", text, "CaretOffset", QDBusError::UnknownMethod},
        {"introspection", "org.freedesktop.DBus.Introspectable", "Introspect", "", {}, {}, QDBusError::NoError},
    };
    // A null or empty result from Refusal means the request goes on. Otherwise its error type must
    // be the row's, and its message is printed on failure.
    for (const auto& r : rows) {
        const auto refused =
            kestrane::qt::Refusal(declared, r.interface, r.member, r.signature, r.propertyInterface, r.propertyName);
        EXPECT_EQ(refused ? refused->type() : QDBusError::NoError, r.expected)
            << r.what << (refused ? ": " + refused->message().toStdString() : std::string());
    }
}

int main(int argc, char** argv)
{
    // Initialising gtest first removes its own flags from argv before QApplication parses the
    // rest.
    testing::InitGoogleTest(&argc, argv);
    // No display needed, not even to list the tests.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
