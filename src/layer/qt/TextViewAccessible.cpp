#include "layer/qt/TextViewAccessible.hpp"

#include <QAccessible>
#include <QApplication>
#include <algorithm>
#include <climits>
#include <string>
#include <utility>

#include "layer/Exceptions.hpp"
#include "layer/qt/AccessibleBus.hpp"
#include "layer/qt/TextView.hpp"

namespace kestrane::qt {

namespace {

// An edit larger than this (bytes removed or inserted) is announced without its text: decoding and
// sending it would stall typing for what no one would listen to.
constexpr std::size_t kAnnounceLimit = 1 << 20;

constexpr bool IsMark(char16_t u) { return u >= 0xDC00 && u <= 0xDCFF; }

int ToInt(std::size_t v) { return static_cast<int>(std::min<std::size_t>(v, INT_MAX)); }

// The model's text for others: a mark (a lone surrogate, which no other program can take) as U+FFFD.
QString Shown(std::u16string text)
{
    std::replace_if(text.begin(), text.end(), IsMark, u'\uFFFD');
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

std::u16string_view Utf16(const QString& text)
{
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// Puts our guard in front of Qt's accessibility bus handler soon after assistive technology first
// asks about an object: then Qt is connected to that bus. Not at once, as Qt may be handling a
// request of that bus right now.
void GuardSoon()
{
    static bool pending = false;
    if (pending || !qApp)
        return;
    pending = true;
    QMetaObject::invokeMethod(
        qApp,
        [] {
            pending = false;
            GuardAccessibleBus();
        },
        Qt::QueuedConnection);
}

QAccessibleInterface* Factory(const QString&, QObject* object)
{
    GuardSoon();
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* view = dynamic_cast<TextView*>(object);
    return view ? new TextViewAccessible(view) : nullptr;
}

}  // namespace

TextViewAccessible::TextViewAccessible(TextView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

void TextViewAccessible::Install()
{
    static const bool installed = (QAccessible::installFactory(Factory), true);
    (void)installed;
}

text::TextEditor& TextViewAccessible::Editor() const { return static_cast<TextView*>(widget())->Editor(); }

std::size_t TextViewAccessible::Bytes(int offset) const
{
    return Editor().Utf16().ToBytes(static_cast<std::size_t>(std::max(offset, 0)));
}

int TextViewAccessible::Offset(std::size_t pos) const { return ToInt(Editor().Utf16().ToUtf16(pos)); }

void* TextViewAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State TextViewAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.multiLine = true;
    s.editable = true;
    s.focusable = true;
    s.selectableText = true;
    return s;
}

// The caret and the selection.

int TextViewAccessible::selectionCount() const { return Editor().Caret() != Editor().Anchor() ? 1 : 0; }

void TextViewAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || selectionCount() == 0)
        return;
    *startOffset = Offset(Editor().SelectionStart());
    *endOffset = Offset(Editor().SelectionEnd());
}

void TextViewAccessible::addSelection(int startOffset, int endOffset) { setSelection(0, startOffset, endOffset); }

void TextViewAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        Editor().SetSelection(Editor().Caret(), Editor().Caret());
}

void TextViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        Editor().SetSelection(Bytes(startOffset), Bytes(endOffset));
}

int TextViewAccessible::cursorPosition() const { return Offset(Editor().Caret()); }

void TextViewAccessible::setCursorPosition(int position)
{
    const std::size_t pos = Bytes(position);
    Editor().SetSelection(pos, pos);
}

// The text.

// The whole text is not the view's name or value: a document may be large.
QString TextViewAccessible::text(QAccessible::Text t) const { return QAccessibleWidget::text(t); }

QString TextViewAccessible::text(int startOffset, int endOffset) const
{
    const int count = characterCount();
    startOffset = std::clamp(startOffset, 0, count);
    endOffset = endOffset == -1 ? count : std::clamp(endOffset, 0, count);
    if (endOffset <= startOffset)
        return {};
    return Shown(Editor().Utf16().Text(Bytes(startOffset), Bytes(endOffset)));
}

int TextViewAccessible::characterCount() const { return ToInt(Editor().Utf16().Size()); }

QString TextViewAccessible::attributes(int, int* startOffset, int* endOffset) const
{
    // One font and colour for the whole text.
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

QString TextViewAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                             int* endOffset) const
{
    return Around(offset, boundaryType, Side::Before, startOffset, endOffset);
}

QString TextViewAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                         int* endOffset) const
{
    return Around(offset, boundaryType, Side::At, startOffset, endOffset);
}

QString TextViewAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                            int* endOffset) const
{
    return Around(offset, boundaryType, Side::After, startOffset, endOffset);
}

// Every boundary from the model's own pieces, never from a scan of Qt's: a sentence is taken as
// its paragraph, since the model knows no sentences. Costs about the piece found.
QString TextViewAccessible::Around(int offset, QAccessible::TextBoundaryType boundaryType, Side side, int* startOffset,
                                   int* endOffset) const
{
    *startOffset = *endOffset = -1;
    const int count = characterCount();
    offset = offset == -1 ? count : std::clamp(offset, 0, count);
    using Piece = text::TextEditor::Piece;
    Piece piece;
    switch (boundaryType) {
    case QAccessible::CharBoundary:
        piece = Piece::Character;
        break;
    case QAccessible::WordBoundary:
        piece = Piece::Word;
        break;
    case QAccessible::LineBoundary:
        piece = Piece::Row;
        break;
    case QAccessible::SentenceBoundary:
    case QAccessible::ParagraphBoundary:
        piece = Piece::Paragraph;
        break;
    case QAccessible::NoBoundary:
        if (side != Side::At)
            return {};
        *startOffset = 0;
        *endOffset = count;
        return text(0, count);
    default:
        return {};
    }
    text::TextEditor& editor = Editor();
    auto [start, end] = editor.PieceAt(piece, Bytes(offset));
    if (side == Side::Before) {
        if (start == 0)
            return {};
        std::tie(start, end) = editor.PieceAt(piece, start - 1);
    } else if (side == Side::After) {
        if (end >= editor.Size())
            return {};
        std::tie(start, end) = editor.PieceAt(piece, end);
    }
    *startOffset = Offset(start);
    *endOffset = Offset(end);
    return Shown(editor.Utf16().Text(start, end));
}

// Where characters stand.

QRect TextViewAccessible::characterRect(int offset) const
{
    const text::TextEditor::Rect r = Editor().CharRect(Bytes(std::clamp(offset, 0, characterCount())));
    const QWidget* viewport = static_cast<TextView*>(widget())->viewport();
    return QRect(viewport->mapToGlobal(QPoint(r.x, r.y)), QSize(r.width, r.height));
}

QRect TextViewAccessible::RangeRect(int startOffset, int endOffset) const
{
    const int count = characterCount();
    if (endOffset == -1)
        endOffset = count;
    startOffset = std::clamp(startOffset, 0, count);
    endOffset = std::clamp(endOffset, 0, count);
    if (endOffset <= startOffset)
        return {};
    QRect rect = characterRect(startOffset) | characterRect(endOffset - 1);
    if (characterRect(startOffset).top() != characterRect(endOffset - 1).top()) {
        // Over several rows: across the whole width rows may take.
        const QWidget* viewport = static_cast<TextView*>(widget())->viewport();
        const QRect area(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
        rect.setLeft(std::min(rect.left(), area.left()));
        rect.setRight(std::max(rect.right(), area.right()));
    }
    return rect;
}

int TextViewAccessible::offsetAtPoint(const QPoint& point) const
{
    const QWidget* viewport = static_cast<TextView*>(widget())->viewport();
    const QPoint at = viewport->mapFromGlobal(point);
    if (!viewport->rect().contains(at))
        return -1;
    return Offset(Editor().OffsetAt(at.x(), at.y()));
}

// The view scrolls to the caret only; a reader that wants a place shown moves the caret there.
void TextViewAccessible::scrollToSubstring(int, int) {}

// Edits, each one step to undo.

void TextViewAccessible::deleteText(int startOffset, int endOffset) { replaceText(startOffset, endOffset, {}); }

void TextViewAccessible::insertText(int offset, const QString& text) { replaceText(offset, offset, text); }

// A reversed range is an empty one at its start. What would grow the text past its limit is
// refused, as a keystroke would be: a client's request is no user's paste to be told about.
void TextViewAccessible::replaceText(int startOffset, int endOffset, const QString& text)
{
    text::TextEditor& editor = Editor();
    const std::size_t from = Bytes(startOffset);
    editor.SetSelection(from, std::max(from, Bytes(endOffset)));
    if (text.isEmpty()) {
        editor.ReplaceSelection({});
        return;
    }
    try {
        editor.Paste(Utf16(text), std::nullopt);
    } catch (const Exception&) {
        QApplication::beep();
    }
}

// Announcing changes.

void TextViewAnnouncer::TextChanging(std::size_t pos, std::size_t removed, std::size_t inserted)
{
    pending_.reset();
    if (!QAccessible::isActive())
        return;
    text::Utf16Index& utf16 = view_.Editor().Utf16();
    Change change{pos, inserted, ToInt(utf16.ToUtf16(pos)), {}, removed > kAnnounceLimit || inserted > kAnnounceLimit};
    if (!change.large)
        change.removed = Shown(utf16.Text(pos, pos + removed));
    pending_ = std::move(change);
}

void TextViewAnnouncer::TextChanged()
{
    std::optional<Change> change = std::exchange(pending_, std::nullopt);
    if (!QAccessible::isActive())
        return;
    if (change) {
        const QString inserted = change->large
                                     ? QString()
                                     : Shown(view_.Editor().Utf16().Text(change->pos, change->pos + change->inserted));
        if (change->large || (!change->removed.isEmpty() && !inserted.isEmpty())) {
            QAccessibleTextUpdateEvent event(&view_, change->offset, change->removed, inserted);
            QAccessible::updateAccessibility(&event);
        } else if (!inserted.isEmpty()) {
            QAccessibleTextInsertEvent event(&view_, change->offset, inserted);
            QAccessible::updateAccessibility(&event);
        } else if (!change->removed.isEmpty()) {
            QAccessibleTextRemoveEvent event(&view_, change->offset, change->removed);
            QAccessible::updateAccessibility(&event);
        }
    }
    AnnounceCaret();
}

void TextViewAnnouncer::CaretMoved()
{
    // An edit moves the caret before it reports the text changed; the change goes first.
    if (!pending_)
        AnnounceCaret();
}

void TextViewAnnouncer::AnnounceCaret()
{
    if (!QAccessible::isActive())
        return;
    const text::TextEditor& editor = view_.Editor();
    text::Utf16Index& utf16 = view_.Editor().Utf16();
    const int caret = ToInt(utf16.ToUtf16(editor.Caret()));
    QAccessibleTextCursorEvent cursor(&view_, caret);
    QAccessible::updateAccessibility(&cursor);
    const bool selected = editor.Caret() != editor.Anchor(), wasSelected = caret_ != anchor_;
    if ((selected || wasSelected) && (editor.Caret() != caret_ || editor.Anchor() != anchor_)) {
        const int start = selected ? ToInt(utf16.ToUtf16(editor.SelectionStart())) : caret;
        const int end = selected ? ToInt(utf16.ToUtf16(editor.SelectionEnd())) : caret;
        QAccessibleTextSelectionEvent selection(&view_, start, end);
        selection.setCursorPosition(caret);
        QAccessible::updateAccessibility(&selection);
    }
    caret_ = editor.Caret();
    anchor_ = editor.Anchor();
}

}  // namespace kestrane::qt
