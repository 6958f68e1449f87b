// The text view's input: keys as the model's commands, the input method, the mouse and the clipboard.
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <algorithm>

#include "layer/qt/TextView.hpp"

namespace kestrane::qt {

namespace {

using Unit = text::TextEditor::Unit;
using Direction = text::TextEditor::Direction;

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

void ToClipboard(const text::TextEditor::ClipboardData& data)
{
    auto* mime = new QMimeData;
    mime->setText(ToQString(data.text));
    mime->setData(TextView::kBytesMime, QByteArray(data.bytes.data(), static_cast<qsizetype>(data.bytes.size())));
    QGuiApplication::clipboard()->setMimeData(mime);
}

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

void TextView::Paste()
{
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime)
        return;
    const QString text = mime->text();
    QByteArray raw;
    std::optional<std::string_view> bytes;
    if (mime->hasFormat(kBytesMime)) {
        raw = mime->data(kBytesMime);
        bytes = std::string_view(raw.constData(), static_cast<std::size_t>(raw.size()));
    }
    editor_.Paste(Utf16(text), bytes);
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
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    const QPoint at = e->position().toPoint();
    editor_.PointAt(at.x(), at.y(), e->modifiers() & Qt::ShiftModifier);
    selecting_ = true;
    dragPoint_ = at;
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
