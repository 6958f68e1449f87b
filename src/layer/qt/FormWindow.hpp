#pragma once
// Private to the Qt backend: the window behind a TForm.
#include <QElapsedTimer>
#include <QFont>
#include <QMainWindow>
#include <QPoint>
#include <optional>
#include <string>

#include "layer/Forms.hpp"

namespace kestrane {

namespace qt {

class FormWindow : public QMainWindow {
public:
    explicit FormWindow(TForm& form) : form_(form) {}

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    TForm& form_;
};

// A description's font as a Qt font, its height scaled for the screen.
QFont MakeFont(const TFontDesign& design, double scale);

// Screen pixels per design pixel: the screen's density over the one the layout was made for.
double PixelsPerInchScale(const TForm* form);
// The same, corrected by the window font's real text height against the layout's.
double DesignScale(const TForm* form);

}  // namespace qt

struct TForm::Impl {
    explicit Impl(TForm& form) : form(form), window(form) {}

    QPoint Position() const;
    void MoveTo(QPoint frameTopLeft);
    void CreateHidden();
    void BuildMenuBar(TMainMenu* menu);
    void ApplyPendingPosition();

    TForm& form;
    qt::FormWindow window;
    double scale = 0;  // DesignScale, once the text height is known
    // A minimised window keeps its place here; the window manager would restore it on a move.
    std::optional<QPoint> pendingPosition;
    // The place the last move asked for, reported for a moment (the window manager answers a move
    // later), so that the next edge set keeps this one.
    std::optional<QPoint> asked;
    QElapsedTimer askedAt;
};

}  // namespace kestrane
