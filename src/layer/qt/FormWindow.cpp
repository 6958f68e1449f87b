#include "layer/qt/FormWindow.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <cmath>

#include "layer/Menus.hpp"
#include "layer/qt/QtSupport.hpp"

// After Qt's headers: Xlib's macros (None, KeyPress, ...) would clash with Qt's names.
#include <X11/Xlib.h>

namespace kestrane {

namespace qt {

void FormWindow::closeEvent(QCloseEvent* event)
{
    // The form decides what closing means; the window itself never just goes away.
    event->ignore();
    form_.Close();
}

void FormWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && !(windowState() & Qt::WindowMinimized))
        form_.impl().ApplyPendingPosition();
}

QFont MakeFont(const TFontDesign& design, double scale)
{
    QFont font;
    font.setFamily(QString::fromUtf8(design.name.c_str()));
    if (design.height != 0) {
        // Negative: the characters' own height in pixels; positive: the whole cell's.
        const int32_t h = design.height < 0 ? -design.height : design.height;
        const int pixels = static_cast<int>(std::lround(static_cast<double>(h) * scale));
        font.setPixelSize(std::max(1, design.height < 0 ? pixels : pixels * 4 / 5));
    }
    font.setBold(design.bold);
    font.setItalic(design.italic);
    font.setUnderline(design.underline);
    font.setStrikeOut(design.strikeOut);
    return font;
}

double PixelsPerInchScale(const TForm* form)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int design = form ? form->Design().pixelsPerInch : 96;
    if (!screen || design <= 0)
        return 1.0;
    return screen->logicalDotsPerInchY() / design;
}

double DesignScale(const TForm* form)
{
    if (!form)
        return 1.0;
    TForm::Impl& impl = form->impl();
    const TForm::TDesign& design = form->Design();
    if (design.textHeight <= 0)
        return PixelsPerInchScale(form);
    // The window font, sized for this screen, measured against the layout's text height: a
    // substituted font of another height rescales everything the same way.
    if (impl.scale <= 0)
        impl.scale = static_cast<double>(QFontMetrics(MakeFont(design.font, PixelsPerInchScale(form))).height()) /
                     design.textHeight;
    return impl.scale;
}

}  // namespace qt

namespace {

// How long a move's own place is reported before the X server is asked again: far less than a tick.
constexpr qint64 kAskedMilliseconds = 25;

// Where the X server has the window's frame: Qt reports the place a move asked for as soon as it is
// asked, and keeps reporting it when the window manager refuses the move.
std::optional<QPoint> PlacedPosition(const QWidget& window)
{
    if (!window.isVisible())
        return std::nullopt;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    const QWindow* handle = window.windowHandle();
    Display* display = x11 ? x11->display() : nullptr;
    if (!display || !handle)
        return std::nullopt;
    int x = 0, y = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(display, static_cast<::Window>(window.winId()), DefaultRootWindow(display), 0, 0, &x,
                               &y, &child))
        return std::nullopt;
    const QMargins frame = handle->frameMargins();
    return QPoint(x - frame.left(), y - frame.top());
}

}  // namespace

QPoint TForm::Impl::Position() const
{
    if (pendingPosition && (window.windowState() & Qt::WindowMinimized))
        return *pendingPosition;
    if (asked && askedAt.isValid() && askedAt.elapsed() < kAskedMilliseconds)
        return *asked;
    if (const std::optional<QPoint> placed = PlacedPosition(window))
        return *placed;
    return window.pos();
}

void TForm::Impl::MoveTo(QPoint p)
{
    if (window.windowState() & Qt::WindowMinimized) {
        pendingPosition = p;
        return;
    }
    window.move(p);
    asked = p;
    askedAt.start();
}

void TForm::Impl::ApplyPendingPosition()
{
    if (pendingPosition) {
        const QPoint p = *pendingPosition;
        pendingPosition.reset();
        window.move(p);
    }
}

void TForm::Impl::CreateHidden()
{
    QRect bounds;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const TForm::TDesign& design = form.Design();
    if (design.defaultPosition && screen) {
        // Where a window system puts a new top-level window: the first cascade slot, three
        // quarters of the work area.
        const QRect area = screen->availableGeometry();
        const int step = QFontMetrics(QGuiApplication::font()).height() + 8;
        bounds = QRect(area.topLeft() + QPoint(step, step), area.size() * 3 / 4);
    } else {
        const double scale = qt::DesignScale(&form);
        auto at = [&](int32_t v) { return static_cast<int>(std::lround(v * scale)); };
        bounds = QRect(at(design.bounds.left), at(design.bounds.top), std::max(1, at(design.bounds.width)),
                       std::max(1, at(design.bounds.height)));
    }
    window.resize(bounds.size());
    window.move(bounds.topLeft());
    window.winId();
}

namespace {

// Fills a menu bar or a menu with the items under `parent`, each shown with its access key.
template <class Menu>
void AddItems(Menu* into, TMenuItem* parent)
{
    for (int i = 0; i < parent->Count(); ++i) {
        TMenuItem* item = parent->Items(i);
        const QString text = qt::FromCodePage(item->ShownCaption());
        if (item->Count() > 0) {
            AddItems(into->addMenu(text), item);
        } else {
            QAction* action = into->addAction(text);
            QObject::connect(action, &QAction::triggered, into, [item] { GuardedCall(item, [item] { item->Click(); }); });
        }
    }
}

}  // namespace

void TForm::Impl::BuildMenuBar(TMainMenu* menu)
{
    QMenuBar* bar = window.menuBar();
    bar->clear();
    if (menu)
        AddItems(bar, menu->Items());
}

}  // namespace kestrane
