/*
 * Draws a text::TextEditor model in a Qt scroll area and passes Qt's events to it. FontMetrics
 * measures characters from a QFont with kerning and shaping turned off, and gives the editor row
 * height, ascent, tab width and mark width. TextView owns both. metrics_ is declared before
 * editor_, so it is built first, and the editor holds a reference to it. The editor calls back
 * through its client methods to repaint, sync the scroll bars, restart the caret blink and pass
 * edits to the accessibility announcer. The syncing_ flag keeps scroll bar values set from the
 * model from feeding back into the model.
 */
#include "layer/qt/TextView.hpp"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <cmath>

#include "layer/Forms.hpp"

namespace kestrane::qt {

namespace {

// Clamps rather than wraps: a row count of 3e9 becomes 2147483647, not a negative scroll bar
// value.
int ToInt(std::uint64_t v) { return static_cast<int>(std::min<std::uint64_t>(v, INT_MAX)); }

QString ToQString(const char16_t* text, std::size_t size)
{
    // QChar is one UTF-16 code unit, so the buffer reads as QChars; the QString copies the text.
    return QString(reinterpret_cast<const QChar*>(text), static_cast<qsizetype>(size));
}

}  // namespace

void FontMetrics::SetFont(const QFont& font)
{
    font_ = font;
    // With kerning and shaping off, a run draws as wide as the sum of its characters' own
    // advances, so the caret and wrap positions from CharWidth match the painting.
    font_.setKerning(false);
    font_.setStyleStrategy(QFont::StyleStrategy(font_.styleStrategy() | QFont::PreferNoShaping));
    metrics_ = QFontMetricsF(font_);
    // Rounded up and at least 1 so rows never overlap and never have zero height.
    rowHeight_ = std::max(1, static_cast<int>(std::ceil(metrics_.lineSpacing())));
    ascent_ = static_cast<int>(std::ceil(metrics_.ascent()));
    // Some fonts report an average width of 0; the advance of 'x' is used then. The floor of 1
    // keeps TabWidth (8 times this) positive.
    averageWidth_ = metrics_.averageCharWidth() > 0 ? metrics_.averageCharWidth() : metrics_.horizontalAdvance(u'x');
    averageWidth_ = std::max(averageWidth_, 1.0);

    markFont_ = font_;
    // About 55% of the row: a 20 px row gives an 11 px mark font, with 6 px as the minimum.
    markFont_.setPixelSize(std::max(6, rowHeight_ * 11 / 20));
    const QFontMetricsF markMetrics(markFont_);
    double digit = 0;
    for (char c : std::string_view("0123456789ABCDEF"))
        digit = std::max(digit, markMetrics.horizontalAdvance(QChar(c)));
    // Room for two of the widest hex digits plus 4 px for the frame: digits 6.5 px wide give
    // ceil(17) = 17. DrawRow insets the frame 1.5 px on each side.
    markWidth_ = std::ceil(2 * digit + 4);
}

double FontMetrics::CharWidth(char32_t c) const
{
    // ASCII and other BMP characters are one UTF-16 unit. Higher code points become a surrogate
    // pair and are measured as one glyph.
    if (c < 128)
        return metrics_.horizontalAdvance(QChar(static_cast<char16_t>(c)));
    if (c < 0x10000)
        return metrics_.horizontalAdvance(QString(QChar(static_cast<char16_t>(c))));
    return metrics_.horizontalAdvance(QString::fromUcs4(&c, 1));
}

TextView::TextView(QWidget* parent) : QAbstractScrollArea(parent), metrics_(font()), editor_(*this, metrics_)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    // A bar that came and went with the rows it allows would change the width the rows wrap at.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // While a thumb is dragged, ScrollBarsChanged leaves that bar alone, so on release it is
    // called again to apply the model's range and position.
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()})
        connect(bar, &QScrollBar::sliderReleased, this, [this] { GuardedCall(nullptr, [this] { ScrollBarsChanged(); }); });
    // Gives the editor a size before the first resize event arrives.
    editor_.SetViewport(viewport()->width(), viewport()->height());
    TextViewAccessible::Install();
}

TextView::~TextView() = default;

void TextView::SetScrollBars(bool horizontal, bool vertical)
{
    // This overrides the always-on vertical bar set in the constructor.
    setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TextView::LayoutAll()
{
    editor_.LayoutAll();
    // Nothing is left to lay out, so the idle timer stops and LayingOut() reports false.
    idle_.stop();
}

// What the model asks of the view.

void TextView::Invalidate() { viewport()->update(); }

void TextView::ScrollBarsChanged()
{
    const text::TextEditor::ScrollBars bars = editor_.ScrollBarPositions();
    // setRange and setValue below can call scrollContentsBy, which must not push these values back
    // into the model.
    syncing_ = true;
    // A thumb being dragged stays under the pointer, whatever the row counts found meanwhile;
    // the bar takes the model's range and position when it is let go.
    QScrollBar* v = verticalScrollBar();
    if (!v->isSliderDown()) {
        v->setRange(0, ToInt(bars.rowsMax));
        v->setPageStep(ToInt(bars.rowsPage));
        v->setValue(ToInt(bars.row));
    }
    QScrollBar* h = horizontalScrollBar();
    if (!h->isSliderDown()) {
        h->setRange(0, bars.xMax);
        h->setPageStep(bars.xPage);
        // Each arrow step moves half a row height: an 18 px row scrolls 9 px.
        h->setSingleStep(std::max(1, editor_.RowHeight() / 2));
        h->setValue(bars.x);
    }
    syncing_ = false;
}

void TextView::CaretMoved()
{
    ResetBlink();
    announcer_.CaretMoved();
}

void TextView::CaretRectChanged() { updateMicroFocus(); }

void TextView::TextChanging(std::size_t pos, std::size_t removed, std::size_t inserted)
{
    announcer_.TextChanging(pos, removed, inserted);
}

void TextView::TextChanged()
{
    ForgetStalePrimary();
    announcer_.TextChanged();
    if (onChange_)
        onChange_();
}

void TextView::LayoutPending()
{
    // A zero-interval timer fires whenever the event loop is idle, and each tick lays out some
    // rows. An active timer is left running rather than restarted.
    if (!idle_.isActive())
        idle_.start(0, this);
}

void TextView::EditRefused() { QApplication::beep(); }

// Events.

void TextView::scrollContentsBy(int dx, int dy)
{
    // Reached from the scroll bars' signals, which must not be unwound.
    GuardedCall(nullptr, [&] {
        if (syncing_)
            return;
        if (dy != 0) {
            QScrollBar* v = verticalScrollBar();
            // True only when the thumb is at its end and there is something to scroll: max 500
            // with value 500 gives true, while an empty range (max 0) gives false.
            editor_.ScrollToRow(static_cast<std::uint64_t>(v->value()), v->value() >= v->maximum() && v->maximum() > 0);
        }
        if (dx != 0)
            editor_.ScrollToX(horizontalScrollBar()->value());
        viewport()->update();
    });
}

void TextView::changeEvent(QEvent* e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        // The metrics are rebuilt before the editor is told, because the editor reads them through
        // its reference.
        metrics_.SetFont(font());
        editor_.MetricsChanged();
    } else if (e->type() == QEvent::PaletteChange) {
        viewport()->update();
    }
}

void TextView::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    editor_.SetViewport(viewport()->width(), viewport()->height());
}

void TextView::focusInEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusInEvent(e);
    showSelection_ = true;
    ResetBlink();
    viewport()->update();
}

void TextView::focusOutEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusOutEvent(e);
    // A menu opened from the window leaves the selection in view.
    if (e->reason() != Qt::PopupFocusReason)
        showSelection_ = false;
    // Without focus there is no caret blink, drag selection or auto-scroll.
    blink_.stop();
    caretOn_ = false;
    selecting_ = false;
    autoScroll_.stop();
    viewport()->update();
}

void TextView::ResetBlink()
{
    caretOn_ = true;
    // The flash time is a whole on/off cycle, so 1000 ms toggles every 500 ms. A value of 0 or
    // less stops blinking and leaves the caret steadily on.
    const int period = QApplication::cursorFlashTime() / 2;
    if (hasFocus() && period > 0)
        blink_.start(period, this);
    else
        blink_.stop();
}

void TextView::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == blink_.timerId()) {
        caretOn_ = !caretOn_;
        viewport()->update();
    } else if (e->timerId() == idle_.timerId()) {
        // LayOutSome returns false once nothing is left to lay out.
        if (!editor_.LayOutSome())
            idle_.stop();
    } else if (e->timerId() == autoScroll_.timerId()) {
        // Scrolls toward the pointer position last stored in dragPoint_.
        editor_.AutoScroll(dragPoint_.x(), dragPoint_.y());
    } else {
        QAbstractScrollArea::timerEvent(e);
    }
}

// Painting.

void TextView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    editor_.PaintRows([&](const text::TextEditor::PaintRow& row) {
        DrawRow(painter, row);
        // Only the row holding the caret has caretX. There, the input method's preedit takes the
        // caret's place.
        if (!row.caretX)
            return;
        if (!editor_.Preedit().empty())
            DrawPreedit(painter, *row.caretX, row.y);
        else if (hasFocus() && caretOn_)
            painter.fillRect(QRectF(std::floor(*row.caretX), row.y, 1, editor_.RowHeight()),
                             palette().color(QPalette::Text));
    });
}

// What the input method composes stands at the caret, underlined, until committed.
void TextView::DrawPreedit(QPainter& painter, double x, int y)
{
    const int rh = editor_.RowHeight();
    const std::u16string& text = editor_.Preedit();
    const QString preedit = ToQString(text.data(), text.size());
    const QFontMetricsF metrics(metrics_.Font());
    // Filling the box with the base colour hides the model text that the preedit overlaps.
    const QRectF box(x, y, metrics.horizontalAdvance(preedit), rh);
    painter.fillRect(box, palette().color(QPalette::Base));
    painter.setPen(palette().color(QPalette::Text));
    painter.setFont(metrics_.Font());
    painter.drawText(QPointF(x, y + editor_.Ascent()), preedit);
    // The underline sits one pixel above the box bottom so it stays inside the row.
    painter.drawLine(QPointF(box.left(), box.bottom() - 1), QPointF(box.right(), box.bottom() - 1));
    if (hasFocus() && caretOn_) {
        // PreeditCursor counts UTF-16 units, the same units left() takes.
        const auto cursor = static_cast<qsizetype>(editor_.PreeditCursor());
        painter.fillRect(QRectF(x + metrics.horizontalAdvance(preedit.left(cursor)), y, 1, rh),
                         palette().color(QPalette::Text));
    }
}

void TextView::DrawRow(QPainter& painter, const text::TextEditor::PaintRow& paintRow)
{
    const text::ShapedRow& row = paintRow.shaped;
    const int y = paintRow.y;
    const double x0 = editor_.TextLeft();
    const int rh = editor_.RowHeight();
    const QPalette& pal = palette();
    std::size_t selFrom = editor_.SelectionStart(), selTo = editor_.SelectionEnd();
    // An empty range, so no cell counts as selected while the selection is hidden.
    if (!showSelection_)
        selFrom = selTo = 0;
    // Selection is half-open by byte offset: with from 4 and to 7, cells at offsets 4 to 6 are
    // selected.
    const auto selected = [&](const text::Cell& c) { return c.offset >= selFrom && c.offset < selTo; };

    for (const text::Cell& c : row.cells)
        if (selected(c))
            painter.fillRect(QRectF(x0 + c.x, y, c.width, rh), pal.color(QPalette::Highlight));
    // A selected line break shows as a little selected space after the paragraph.
    if (showSelection_ && paintRow.lineBreakSelected)
        painter.fillRect(QRectF(x0 + row.width, y, editor_.SpaceWidth(), rh), pal.color(QPalette::Highlight));

    // Characters go in runs; marks, tabs and format characters end a run.
    const auto plain = [](const text::Cell& c) {
        // Marks are drawn in the next loop, tabs are only space, and format characters are not
        // drawn.
        return !c.mark && c.ch != '\t' && QChar::category(c.ch) != QChar::Other_Format;
    };
    painter.setFont(metrics_.Font());
    for (std::size_t i = 0; i < row.cells.size();) {
        const text::Cell& first = row.cells[i];
        if (!plain(first)) {
            ++i;
            continue;
        }
        const bool sel = selected(first);
        std::size_t j = i + 1;
        // A run ends where the selection state changes, so each run takes a single pen colour.
        while (j < row.cells.size() && plain(row.cells[j]) && selected(row.cells[j]) == sel)
            ++j;
        const text::Cell& lastCell = row.cells[j - 1];
        // The run runs from the first cell's index to the end of the last cell's units; a
        // surrogate pair takes two units.
        const QString run = ToQString(row.text.data() + first.index, lastCell.index + lastCell.units - first.index);
        painter.setPen(pal.color(sel ? QPalette::HighlightedText : QPalette::Text));
        // The rectangle is widened by a row height and not clipped so the last glyph's overhang
        // survives. Forcing left to right keeps each character where its cell put it.
        painter.drawText(QRectF(x0 + first.x, y, lastCell.x + lastCell.width - first.x + rh, rh),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip |
                             Qt::TextForceLeftToRight,
                         run);
        i = j;
    }

    bool markFont = false;
    for (const text::Cell& c : row.cells) {
        if (!c.mark)
            continue;
        // The mark font is set only once a mark appears; the text runs are already drawn by then.
        if (!markFont) {
            painter.setFont(metrics_.MarkFont());
            markFont = true;
        }
        const QColor ink = pal.color(selected(c) ? QPalette::HighlightedText : QPalette::Text);
        // The half-pixel inset puts one-pixel frame lines on whole pixels.
        const QRectF box(x0 + c.x + 1.5, y + 2.5, c.width - 3, rh - 5);
        QColor frame = ink;
        frame.setAlphaF(0.5);
        painter.setPen(frame);
        painter.drawRect(box);
        painter.setPen(ink);
        // Two uppercase hex digits, zero-padded: a value of 10 shows as "0A".
        painter.drawText(box, Qt::AlignCenter, QStringLiteral("%1").arg(c.ch, 2, 16, QChar('0')).toUpper());
    }
}

}  // namespace kestrane::qt
