#include "layer/qt/TextViewAccessible.hpp"

#include <QAccessible>
#include <algorithm>
#include <climits>
#include <string>
#include <utility>

#include "layer/qt/TextView.hpp"

namespace kestrane::qt {

namespace {

// An edit larger than this (bytes removed or inserted) is announced without its text: decoding and
// sending it would stall typing for what no one would listen to.
constexpr std::size_t kAnnounceLimit = 1 << 20;
// Words, sentences and paragraphs are looked for this many units around the offset at most.
constexpr int kAround = 4096;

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

// A piece of text on its own, so that Qt's own boundary rules can run over it.
class StringText final : public QAccessibleTextInterface {
public:
    explicit StringText(QString text) : text_(std::move(text)) {}
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        return text_.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(text_.size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int*, int*) const override { return {}; }

private:
    QString text_;
};

QAccessibleInterface* Factory(const QString&, QObject* object)
{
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
    if (endOffset < 0)
        endOffset = characterCount();
    if (startOffset < 0 || endOffset <= startOffset)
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

QString TextViewAccessible::Around(int offset, QAccessible::TextBoundaryType boundaryType, Side side, int* startOffset,
                                   int* endOffset) const
{
    *startOffset = *endOffset = -1;
    const int count = characterCount();
    if (offset == -1 || offset > count)
        offset = count;
    if (offset < 0)
        return {};
    if (boundaryType == QAccessible::LineBoundary)
        return Row(offset, side, startOffset, endOffset);
    if (boundaryType == QAccessible::NoBoundary) {
        if (side != Side::At)
            return {};
        *startOffset = 0;
        *endOffset = count;
        return text(0, count);
    }
    // Characters, words, sentences and paragraphs by Qt's own rules, over the paragraphs around the
    // offset (at most kAround units either side of it).
    const TextBuffer& bytes = Editor().Text();
    const std::size_t p = bytes.ParagraphOf(Bytes(offset));
    const std::size_t first = p > 0 ? p - 1 : p;
    const std::size_t last = std::min(p + 2, bytes.Paragraphs());
    // Each end at a character's start, so that the text taken out begins and ends where they say.
    const int from = Offset(Bytes(std::max(Offset(bytes.ParagraphStart(first)), offset - kAround)));
    const int to =
        Offset(Bytes(std::min(last < bytes.Paragraphs() ? Offset(bytes.ParagraphStart(last)) : count, offset + kAround)));
    const StringText around(text(from, to));
    QString found;
    switch (side) {
    case Side::Before:
        found = around.textBeforeOffset(offset - from, boundaryType, startOffset, endOffset);
        break;
    case Side::At:
        found = around.textAtOffset(offset - from, boundaryType, startOffset, endOffset);
        break;
    case Side::After:
        found = around.textAfterOffset(offset - from, boundaryType, startOffset, endOffset);
        break;
    }
    if (*startOffset >= 0) {
        *startOffset += from;
        *endOffset += from;
    }
    return found;
}

// A row as shown, with the line break after it when it ends a paragraph.
QString TextViewAccessible::Row(int offset, Side side, int* startOffset, int* endOffset) const
{
    text::TextEditor& editor = Editor();
    const TextBuffer& bytes = editor.Text();
    const auto rowAround = [&](std::size_t pos) {
        const std::size_t p = bytes.ParagraphOf(pos);
        const std::vector<std::size_t> starts = editor.RowStarts(p);
        const auto k = std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin() - 1;
        const std::size_t start = starts[static_cast<std::size_t>(std::max<std::ptrdiff_t>(k, 0))];
        const std::size_t end = static_cast<std::size_t>(k + 1) < starts.size() ? starts[static_cast<std::size_t>(k + 1)]
                                : p + 1 < bytes.Paragraphs()                   ? bytes.ParagraphStart(p + 1)
                                                                               : bytes.Size();
        return std::pair{start, end};
    };
    auto [start, end] = rowAround(Bytes(offset));
    if (side == Side::Before) {
        if (start == 0)
            return {};
        std::tie(start, end) = rowAround(start - 1);
    } else if (side == Side::After) {
        if (end >= bytes.Size())
            return {};
        std::tie(start, end) = rowAround(end);
    }
    *startOffset = Offset(start);
    *endOffset = Offset(end);
    return Shown(editor.Utf16().Text(start, end));
}

// Where characters stand.

QRect TextViewAccessible::characterRect(int offset) const
{
    const text::TextEditor::Rect r = Editor().CharRect(Bytes(offset));
    const QWidget* viewport = static_cast<TextView*>(widget())->viewport();
    return QRect(viewport->mapToGlobal(QPoint(r.x, r.y)), QSize(r.width, r.height));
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

void TextViewAccessible::replaceText(int startOffset, int endOffset, const QString& text)
{
    text::TextEditor& editor = Editor();
    editor.SetSelection(Bytes(startOffset), Bytes(endOffset));
    if (text.isEmpty())
        editor.ReplaceSelection({});
    else
        editor.Paste(Utf16(text), std::nullopt);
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
