#pragma once
// Private to the Qt backend: the text area's view of its editing model.
#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QFont>
#include <QFontMetricsF>
#include <QMimeData>
#include <QPointer>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/TextBuffer.hpp"
#include "layer/qt/TextViewAccessible.hpp"
#include "layer/text/GlyphMetrics.hpp"
#include "layer/text/TextEditor.hpp"

namespace kestrane::qt {

// Glyph metrics of a QFont, kerning and shaping off so that characters stand where their own
// advances put them, as the caret and the wrapping count. Marks are drawn in MarkFont().
class FontMetrics final : public text::GlyphMetrics {
public:
    explicit FontMetrics(const QFont& font) { SetFont(font); }
    void SetFont(const QFont& font);
    const QFont& Font() const { return font_; }
    const QFont& MarkFont() const { return markFont_; }

    double CharWidth(char32_t c) const override;
    double MarkWidth() const override { return markWidth_; }
    double TabWidth() const override { return 8 * averageWidth_; }
    double AverageWidth() const override { return averageWidth_; }
    int RowHeight() const override { return rowHeight_; }
    int Ascent() const override { return ascent_; }

private:
    QFont font_;
    QFont markFont_;
    QFontMetricsF metrics_{QFont()};
    double markWidth_ = 1;
    double averageWidth_ = 1;
    int rowHeight_ = 1;
    int ascent_ = 0;
};

// The text area: paints the editing model, turns keys, the mouse and the input method into its
// commands, keeps the scroll bars and the model's scrolling together, and connects the clipboard.
// What the text is and how it edits is told in text::TextEditor. Beyond the keys: a context menu
// of the model's commands (right click, the Menu key, Shift+F10), and, where the window system has
// one (X11), the primary selection: a selection becomes it, a middle click pastes it at the pointer.
// A scroll bar's thumb stays under the pointer while dragged; its range follows when let go.
class TextView : public QAbstractScrollArea, private text::TextEditor::Client {
public:
    explicit TextView(QWidget* parent = nullptr);
    ~TextView() override;

    text::TextEditor& Editor() { return editor_; }
    const text::TextEditor& Editor() const { return editor_; }

    void SetBytes(std::string_view bytes) { editor_.SetBytes(bytes); }
    void SetText(TextBuffer&& text) { editor_.SetText(std::move(text)); }
    const TextBuffer& Text() const { return editor_.Text(); }
    std::string Bytes() const { return editor_.Bytes(); }
    std::size_t Size() const { return editor_.Size(); }
    bool Modified() const { return editor_.Modified(); }
    // Called after every change of the bytes.
    void SetOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    void SetCharset(std::string_view charsetName) { editor_.SetCharset(charsetName); }
    void SetFont(const QFont& font) { setFont(font); }
    void SetWordWrap(bool wrap) { editor_.SetWordWrap(wrap); }
    void SetScrollBars(bool horizontal, bool vertical);

    std::size_t Caret() const { return editor_.Caret(); }
    std::size_t Anchor() const { return editor_.Anchor(); }
    void SetSelection(std::size_t anchor, std::size_t caret) { editor_.SetSelection(anchor, caret); }
    std::string SelectedBytes() const { return editor_.SelectedBytes(); }
    void ReplaceSelection(std::string_view bytes) { editor_.ReplaceSelection(bytes); }
    void SelectAll() { editor_.SelectAll(); }
    void Copy();
    void Cut();
    void Paste();
    void Undo() { editor_.Undo(); }
    void Redo() { editor_.Redo(); }

    // Finishes laying out what is still estimated (done in the background otherwise).
    void LayoutAll();
    // Whether rows are still being laid out in the background.
    bool LayingOut() const { return idle_.isActive(); }
    std::uint64_t RowCount() { return editor_.RowCount(); }
    std::vector<std::size_t> RowStarts(std::size_t paragraph) { return editor_.RowStarts(paragraph); }

    // The private clipboard format that carries the selected bytes as they are.
    static constexpr const char* kBytesMime = text::TextEditor::kBytesFormat;

protected:
    bool event(QEvent* e) override;
    void changeEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    // What the model asks of the view.
    void Invalidate() override;
    void ScrollBarsChanged() override;
    void CaretMoved() override;
    void CaretRectChanged() override;
    void TextChanged() override;
    void LayoutPending() override;
    void EditRefused() override;
    void SelectionChanged() override;
    void TextChanging(std::size_t pos, std::size_t removed, std::size_t inserted) override;

    void DrawRow(QPainter& painter, const text::TextEditor::PaintRow& row);
    void DrawPreedit(QPainter& painter, double x, int y);
    void ResetBlink();
    void RunCommand(text::TextEditor::Command command);
    void ForgetStalePrimary();

    FontMetrics metrics_;
    text::TextEditor editor_;
    std::function<void()> onChange_;
    TextViewAnnouncer announcer_{*this};

    bool syncing_ = false;  // the scroll bars are being set from the model
    QBasicTimer blink_;
    QBasicTimer idle_;
    QBasicTimer autoScroll_;
    bool caretOn_ = false;
    bool showSelection_ = false;
    bool selecting_ = false;
    QPoint dragPoint_;
    QPointer<QMimeData> primary_;  // the primary selection we offer, while it is ours
};

}  // namespace kestrane::qt
