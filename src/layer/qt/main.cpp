#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

#include "layer/Forms.hpp"

// After Qt's headers: Xlib's macros (None, KeyPress, ...) would clash with Qt's names.
#include <X11/Xlib.h>

namespace {

// The program prints nothing; only a window system that cannot be reached at all is told, since
// there is then no error box to show it in.
void Silent(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "kestrane: %s\n", message.toLocal8Bit().constData());
        std::_Exit(0);
    }
}

// A library may end the process itself with a failure code: Qt's X11 plugin exits with 1 when the
// display goes away, Xlib likewise. The program's exit code is 0 on every path, so such an exit
// finishes here, once the exit handlers registered after this one have run, with output flushed.
void EndWithZero(int status, void*)
{
    if (status != 0) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
}

}  // namespace

int main(int, char**)
{
    on_exit(EndWithZero, nullptr);
    qInstallMessageHandler(Silent);
    // Only X11 lets a program place its own window; on a Wayland session that means XWayland.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    kestrane::Application = new kestrane::TApplication;
    // Qt's X11 plugin reaches the display through Xlib too, whose handler for a lost connection
    // prints a line before the exit; this one prints nothing and lets the exit follow.
    XSetIOErrorHandler([](Display*) { return 0; });
    kestrane::ProgramEntry();
    delete kestrane::Application;
    kestrane::Application = nullptr;
    return 0;
}
