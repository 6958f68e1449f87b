#pragma once
// Private to the Qt backend: the text view as assistive technology (a screen reader) sees it.
#include <QAccessibleWidget>
#include <QString>
#include <cstddef>
#include <optional>

namespace kestrane::text {
class TextEditor;
}

namespace kestrane::qt {

class TextView;

// The text view as an editable multi-line text: its text, caret and selection, where characters
// stand, and edits, each one step to undo. Offsets are indexes into the decoded text in UTF-16 code
// units: a line break is one ('\n'), and so is a byte shown as a mark, which the text given out
// holds as U+FFFD. A line is a row as shown (rows wrap), a word a run of one class, a sentence or a
// paragraph the paragraph. Any request may come from any program on the accessibility bus: every
// offset is clamped to the text (-1 standing for its end where Qt's interface says so), a reversed
// range is empty, and no answer costs more than the text it gives or covers.
class TextViewAccessible final : public QAccessibleWidget,
                                 public QAccessibleTextInterface,
                                 public QAccessibleEditableTextInterface {
public:
    explicit TextViewAccessible(TextView* view);
    // Makes Qt ask this class for every text view's interface. Once is enough; more do nothing.
    static void Install();

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(QAccessible::Text t) const override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

    // The rectangle on the screen that [startOffset, endOffset) covers (clamped to the text; -1
    // ends it at the text's end), empty for an empty range, found from the rectangles of its ends.
    QRect RangeRect(int startOffset, int endOffset) const;

private:
    enum class Side { Before, At, After };
    text::TextEditor& Editor() const;
    std::size_t Bytes(int offset) const;
    int Offset(std::size_t pos) const;
    QString Around(int offset, QAccessible::TextBoundaryType boundaryType, Side side, int* startOffset,
                   int* endOffset) const;
};

// Tells assistive technology what changed in a text view: edits with their text (a large one
// without it), the caret and the selection. It computes nothing while no assistive technology
// listens.
class TextViewAnnouncer {
public:
    explicit TextViewAnnouncer(TextView& view) : view_(view) {}
    // The model's reports, passed on by the view.
    void TextChanging(std::size_t pos, std::size_t removed, std::size_t inserted);
    void TextChanged();
    void CaretMoved();

private:
    struct Change {
        std::size_t pos;
        std::size_t inserted;
        int offset;
        QString removed;
        bool large;
    };
    void AnnounceCaret();

    TextView& view_;
    std::optional<Change> pending_;
    std::size_t caret_ = 0, anchor_ = 0;  // as last told
};

}  // namespace kestrane::qt
