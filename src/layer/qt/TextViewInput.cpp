// The text view's input: keys as the model's commands, the input method, the mouse, the context
// menu, the clipboard and the primary selection.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <algorithm>
#include <optional>

#include "layer/Forms.hpp"
#include "layer/qt/TextView.hpp"

namespace kestrane::qt {

namespace {

using Unit = text::TextEditor::Unit;
using Direction = text::TextEditor::Direction;
using Command = text::TextEditor::Command;
using ClipboardData = text::TextEditor::ClipboardData;

bool Printable(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0))
            return false;
    return true;
}

std::u16string_view Utf16(const QString& text)
{
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

QString ToQString(const std::u16string& text)
{
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

QByteArray ToByteArray(const std::string& bytes) { return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())); }

void ToClipboard(const ClipboardData& data)
{
    auto* mime = new QMimeData;
    mime->setText(ToQString(data.text));
    mime->setData(TextView::kBytesMime, ToByteArray(data.bytes));
    QGuiApplication::clipboard()->setMimeData(mime);
}

// The bytes a paste of the clipboard or the primary selection puts in: its text, or our bytes
// where they go with it. Chosen here, so that the decoded text (twice the size of a large paste)
// is let go before the document grows by it. An owner that offers text and delivers none (its
// transfer failed, or did not come within Qt's wait of a few seconds) is a failed paste, told with
// the error box: a paste that put nothing in without a word would look like success.
std::string Pasted(const text::TextEditor& editor, QClipboard::Mode mode)
{
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(mode);
    if (!mime)
        return {};
    std::optional<std::string_view> ours;
    QByteArray bytes;
    if (mime->hasFormat(TextView::kBytesMime)) {
        bytes = mime->data(TextView::kBytesMime);
        ours = std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    const QString text = mime->text();
    if (text.isEmpty() && bytes.isEmpty() && (mime->hasText() || mime->hasFormat(TextView::kBytesMime)))
        throw Exception(ProgramText(Msg::CannotOpenClipboard));
    return editor.PastedBytes(Utf16(text), ours);
}

// The primary selection as we offer it: a range of the text, read from the model only when a
// program asks for it, so that making a large selection, a step at a time, copies nothing. What
// was read is kept; what was not is gone once the text changes (the view then gives the primary
// selection up).
class SelectionData final : public QMimeData {
public:
    SelectionData(TextView* view, std::size_t from, std::size_t to) : view_(view), from_(from), to_(to) {}

    QStringList formats() const override { return {QStringLiteral("text/plain"), TextView::kBytesMime}; }
    bool Read() const { return data_.has_value(); }

protected:
    QVariant retrieveData(const QString& format, QMetaType) const override
    {
        if (!data_ && view_)
            data_ = view_->Editor().DataOf(from_, to_);
        if (!data_)
            return {};
        if (format == QLatin1String("text/plain"))
            return ToQString(data_->text);
        if (format == QLatin1String(TextView::kBytesMime))
            return ToByteArray(data_->bytes);
        return {};
    }

private:
    QPointer<TextView> view_;
    std::size_t from_, to_;
    mutable std::optional<ClipboardData> data_;
};

}  // namespace

// The clipboard.

void TextView::Copy()
{
    if (const auto data = editor_.Copy())
        ToClipboard(*data);
}

void TextView::Cut()
{
    if (const auto data = editor_.Cut())
        ToClipboard(*data);
}

// A large paste takes seconds (reading it from its owner is most of them): the wait cursor says so.
void TextView::Paste()
{
    const BusyCursor busy;
    editor_.PasteBytes(Pasted(editor_, QClipboard::Clipboard));
}

// The primary selection.

void TextView::SelectionChanged()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection() || editor_.Caret() == editor_.Anchor())
        return;
    auto* offered = new SelectionData(this, editor_.SelectionStart(), editor_.SelectionEnd());
    clipboard->setMimeData(offered, QClipboard::Selection);
    primary_ = offered;
}

void TextView::ForgetStalePrimary()
{
    const auto* offered = static_cast<const SelectionData*>(primary_.data());
    if (!offered || offered->Read())
        return;
    primary_ = nullptr;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->ownsSelection() && clipboard->mimeData(QClipboard::Selection) == offered)
        clipboard->clear(QClipboard::Selection);
}

// The context menu.

void TextView::contextMenuEvent(QContextMenuEvent* e)
{
    QPoint at = e->globalPos();
    if (e->reason() != QContextMenuEvent::Mouse) {
        // From the keyboard: below the caret, held within the view should the caret be out of it.
        const text::TextEditor::Rect caret = editor_.CaretRect();
        const QRect area = viewport()->rect();
        at = viewport()->mapToGlobal(QPoint(std::clamp(caret.x, 0, std::max(0, area.right())),
                                            std::clamp(caret.y + caret.height, 0, std::max(0, area.bottom()))));
    }
    const QMimeData* clipboard = QGuiApplication::clipboard()->mimeData();
    const bool clipboardHasText = clipboard && (clipboard->hasText() || clipboard->hasFormat(kBytesMime));
    QMenu menu;
    for (const text::TextEditor::CommandItem& item : text::TextEditor::kCommands) {
        if (item.separatorBefore)
            menu.addSeparator();
        QAction* action = menu.addAction(QString::fromUtf8(item.caption) + u'\t' + QString::fromUtf8(item.shortcut));
        action->setData(static_cast<int>(item.command));
        action->setEnabled(editor_.CanDo(item.command, clipboardHasText));
    }
    const QPointer<TextView> self(this);
    const QAction* chosen = menu.exec(at);
    // Run here, after the menu closed, under the same guard as this event.
    if (self && chosen)
        RunCommand(static_cast<Command>(chosen->data().toInt()));
    e->accept();
}

void TextView::RunCommand(Command command)
{
    // Paste is offered only while the clipboard holds text.
    if (command == Command::Paste)
        Paste();
    else if (const auto data = editor_.Do(command))
        ToClipboard(*data);
}

// Keys.

bool TextView::event(QEvent* e)
{
    if (e->type() == QEvent::ShortcutOverride) {
        // Editing keys belong to the text area while it has the focus, not to shortcuts elsewhere.
        auto* k = static_cast<QKeyEvent*>(e);
        const Qt::KeyboardModifiers mods = k->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
        const bool editing = k == QKeySequence::Copy || k == QKeySequence::Cut || k == QKeySequence::Paste ||
                             k == QKeySequence::Undo || k == QKeySequence::Redo || k == QKeySequence::SelectAll;
        const bool plain = mods == Qt::NoModifier && !k->text().isEmpty() && Printable(k->text());
        const bool ctrlKey = mods == Qt::ControlModifier &&
                             (k->key() == Qt::Key_Y || k->key() == Qt::Key_Insert || k->key() == Qt::Key_Tab ||
                              k->key() == Qt::Key_Left || k->key() == Qt::Key_Right || k->key() == Qt::Key_Home ||
                              k->key() == Qt::Key_End || k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Delete);
        if (editing || plain || ctrlKey) {
            e->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void TextView::keyPressEvent(QKeyEvent* e)
{
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    const bool shift = mods & Qt::ShiftModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    const int key = e->key();
    const auto move = [&](Unit unit, Direction direction) { editor_.MoveCaret(unit, direction, shift); };
    if (e == QKeySequence::Copy || (key == Qt::Key_Insert && mods == Qt::ControlModifier)) {
        Copy();
    } else if (e == QKeySequence::Cut || (key == Qt::Key_Delete && mods == Qt::ShiftModifier)) {
        Cut();
    } else if (e == QKeySequence::Paste || (key == Qt::Key_Insert && mods == Qt::ShiftModifier)) {
        Paste();
    } else if (e == QKeySequence::Undo) {
        editor_.Undo();
    } else if (e == QKeySequence::Redo || (key == Qt::Key_Y && mods == Qt::ControlModifier)) {
        editor_.Redo();
    } else if (e == QKeySequence::SelectAll) {
        editor_.SelectAll();
    } else if (key == Qt::Key_F10 && mods == Qt::ShiftModifier) {
        // The Menu key comes as a context-menu event of its own.
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(), QPoint());
        contextMenuEvent(&menu);
    } else {
        switch (key) {
        case Qt::Key_Left:
            move(ctrl ? Unit::Word : Unit::Character, Direction::Backward);
            break;
        case Qt::Key_Right:
            move(ctrl ? Unit::Word : Unit::Character, Direction::Forward);
            break;
        case Qt::Key_Up:
            move(Unit::Row, Direction::Backward);
            break;
        case Qt::Key_Down:
            move(Unit::Row, Direction::Forward);
            break;
        case Qt::Key_PageUp:
            move(Unit::Page, Direction::Backward);
            break;
        case Qt::Key_PageDown:
            move(Unit::Page, Direction::Forward);
            break;
        case Qt::Key_Home:
            move(ctrl ? Unit::Document : Unit::RowEdge, Direction::Backward);
            break;
        case Qt::Key_End:
            move(ctrl ? Unit::Document : Unit::RowEdge, Direction::Forward);
            break;
        case Qt::Key_Backspace:
            editor_.Backspace(ctrl ? Unit::Word : Unit::Character);
            break;
        case Qt::Key_Delete:
            editor_.Delete(ctrl ? Unit::Word : Unit::Character);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            editor_.Enter();
            break;
        case Qt::Key_Tab:
            // Without Ctrl, Tab is the window's focus navigation.
            if (mods == Qt::ControlModifier)
                editor_.Type(u"\t");
            else
                e->ignore();
            break;
        default:
            if (!(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) && !e->text().isEmpty() &&
                Printable(e->text()))
                editor_.Type(Utf16(e->text()));
            else
                e->ignore();
        }
    }
}

// The input method.

void TextView::inputMethodEvent(QInputMethodEvent* e)
{
    if (!e->commitString().isEmpty())
        editor_.Type(Utf16(e->commitString()));
    const QString preedit = e->preeditString();
    auto cursor = static_cast<std::size_t>(preedit.size());
    for (const QInputMethodEvent::Attribute& a : e->attributes())
        if (a.type == QInputMethodEvent::Cursor)
            cursor = static_cast<std::size_t>(std::max(0, a.start));
    editor_.SetPreedit(std::u16string(Utf16(preedit)), cursor);
    e->accept();
}

QVariant TextView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // The model lays rows out as it is asked about them.
    auto& editor = const_cast<text::TextEditor&>(editor_);
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImHints:
        return static_cast<int>(Qt::ImhMultiLine);
    case Qt::ImFont:
        return font();
    case Qt::ImCursorRectangle: {
        const text::TextEditor::Rect r = editor.CaretRect();
        return QRect(r.x, r.y, r.width, r.height).translated(viewport()->geometry().topLeft());
    }
    // The caret's row stands for the text around it.
    case Qt::ImSurroundingText:
        return ToQString(editor.CaretRowText());
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
        return static_cast<int>(editor.CaretRowIndex(query == Qt::ImAnchorPosition));
    case Qt::ImCurrentSelection:
        return ToQString(editor_.SelectedText(4096));
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// The mouse.

void TextView::mousePressEvent(QMouseEvent* e)
{
    const QPoint at = e->position().toPoint();
    // Other buttons wait while the left one drags a selection.
    const bool dragging = selecting_ && (e->buttons() & Qt::LeftButton);
    switch (dragging && e->button() != Qt::LeftButton ? Qt::NoButton : e->button()) {
    case Qt::LeftButton:
        editor_.PointAt(at.x(), at.y(), e->modifiers() & Qt::ShiftModifier);
        selecting_ = true;
        dragPoint_ = at;
        break;
    case Qt::RightButton:
        // The context menu follows.
        editor_.MenuPointAt(at.x(), at.y());
        break;
    case Qt::MiddleButton:
        if (!QGuiApplication::clipboard()->supportsSelection()) {
            e->ignore();
            break;
        }
        {
            const BusyCursor busy;
            editor_.PasteBytesAt(at.x(), at.y(), Pasted(editor_, QClipboard::Selection));
        }
        break;
    default:
        e->ignore();
    }
}

void TextView::mouseMoveEvent(QMouseEvent* e)
{
    if (!selecting_ || !(e->buttons() & Qt::LeftButton))
        return;
    dragPoint_ = e->position().toPoint();
    editor_.DragTo(dragPoint_.x(), dragPoint_.y());
    if (viewport()->rect().contains(dragPoint_))
        autoScroll_.stop();
    else if (!autoScroll_.isActive())
        autoScroll_.start(50, this);
}

void TextView::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        selecting_ = false;
        autoScroll_.stop();
    }
}

void TextView::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint at = e->position().toPoint();
    editor_.SelectWordAt(at.x(), at.y());
}

}  // namespace kestrane::qt
