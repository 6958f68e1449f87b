#include "layer/Forms.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>

#include "core/ErrorText.hpp"
#include "core/TextBuilder.hpp"
#include "layer/CodePage.hpp"
#include "layer/qt/FormWindow.hpp"
#include "layer/qt/QtSupport.hpp"

namespace kestrane {

namespace {

// Every event Qt dispatches passes here; nothing thrown may unwind through Qt's frames.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        bool handled = false;
        GuardedCall(nullptr, [&] { handled = QApplication::notify(receiver, event); });
        return handled;
    }
};

int g_argc = 1;
char g_programName[] = "kestrane";
char* g_argv[] = {g_programName, nullptr};

// The form description names a font no Japanese font package ships under that name.
void SubstituteFonts()
{
    const QString designFont = QString::fromUtf8("ＭＳ Ｐゴシック");
    QFont::insertSubstitutions(designFont, {QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"),
                                            QStringLiteral("Noto Sans CJK JP"), QStringLiteral("VL PGothic")});
}

// SIGTERM (log-out, kill), SIGHUP (a closed terminal) and SIGINT (Ctrl+C) ask the program to end,
// which it does as Quit does. The handler only writes to a pipe that the message loop watches; a
// save in progress runs on the GUI thread outside the loop, so it finishes first.
int g_quitPipe[2] = {-1, -1};

void OnQuitSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(g_quitPipe[1], &byte, 1);
    errno = saved;
}

void CatchQuitSignals()
{
    if (g_quitPipe[0] >= 0 || pipe2(g_quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction sa {};
    sa.sa_handler = OnQuitSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        // One ignored from the start stays ignored: that is how nohup asks a program to outlive
        // its terminal.
        struct sigaction was {};
        if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN)
            sigaction(sig, &sa, nullptr);
    }
}

// Whether one of those signals came since the last look.
bool TakeQuitSignal()
{
    char bytes[64];
    bool any = false;
    while (g_quitPipe[0] >= 0 && read(g_quitPipe[0], bytes, sizeof bytes) > 0)
        any = true;
    return any;
}

// Quit closes the main form, which ends every loop, modal ones inside it too. Without a main form
// the program is still starting, perhaps showing a failure: that box closes and no loop starts.
void QuitOnSignal(TApplication& application)
{
    if (TForm* form = application.MainForm()) {
        form->Close();
    } else {
        application.Terminate();
        QCoreApplication::exit(0);
    }
}

}  // namespace

QIcon MainIcon();

TApplication::TApplication() : TComponent(nullptr)
{
    // Before anything else, so a signal during start-up does not end the program the hard way.
    CatchQuitSignals();
    auto* app = new GuardedApplication(g_argc, g_argv);
    app->setQuitOnLastWindowClosed(false);
    app->setWindowIcon(MainIcon());
    SubstituteFonts();
    if (g_quitPipe[0] >= 0) {
        auto* quitRequests = new QSocketNotifier(g_quitPipe[0], QSocketNotifier::Read, app);
        QObject::connect(quitRequests, &QSocketNotifier::activated, app, [this] {
            if (TakeQuitSignal())
                GuardedCall(nullptr, [this] { QuitOnSignal(*this); });
        });
    }
}

TApplication::~TApplication()
{
    // Forms first: their windows need the QApplication.
    while (ComponentCount() > 0)
        delete Components(ComponentCount() - 1);
    delete qApp;
}

void TApplication::Initialize() {}

BusyCursor::BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
BusyCursor::~BusyCursor() { QApplication::restoreOverrideCursor(); }

void TApplication::SetTitle(std::string title) { title_ = std::move(title); }

void TApplication::Run() { Run(ShowCommand::Normal); }

void TApplication::Run(int showCommand)
{
    if (!mainForm_)
        return;
    // Asked to end while starting: the program ends as Quit would end it, without showing first.
    if (TakeQuitSignal())
        return;
    if (!ShowMainForm(showCommand))
        return;
    looping_ = true;
    QApplication::exec();
    looping_ = false;
}

void TApplication::Terminate()
{
    if (looping_)
        QCoreApplication::exit(0);
    else
        quitPosted_ = true;
}

void TApplication::CancelMouseCapture()
{
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
}

void TApplication::ShowException(const Exception& e)
{
    const LeadByteTable& codePage = os::CodePageLeadBytes();
    const std::string text = ErrorBoxText(e.Message(), codePage);
    QMessageBox box(QMessageBox::Critical, qt::FromCodePage(title_), QString(), QMessageBox::Ok);
    // The message as it stands: no markup, and its line breaks (CR LF, lone CR or LF) as breaks.
    box.setTextFormat(Qt::PlainText);
    TextBuilder broken(CharUnits::ForCharset(os::CodePageName()), text.size());
    broken.Append(text);
    box.setText(qt::FromCodePage(std::move(broken).Finish().Bytes()));
    box.setWindowModality(Qt::ApplicationModal);
    // Ctrl+C copies the box as a whole, so a message can be passed on as it stands.
    QShortcut copy(QKeySequence::Copy, &box);
    QObject::connect(&copy, &QShortcut::activated, [&box] {
        const QString rule = QStringLiteral("---------------------------\n");
        QGuiApplication::clipboard()->setText(rule + box.windowTitle() + "\n" + rule + box.text() + "\n" + rule +
                                              box.button(QMessageBox::Ok)->text().remove('&') + "\n" + rule);
    });
    box.exec();
}

TForm::TForm(TComponent* AOwner) : TDescribedComponent(AOwner), impl_(std::make_unique<Impl>(*this)) {}

TForm::~TForm()
{
    if (Application && Application->mainForm_ == this)
        Application->mainForm_ = nullptr;
    // The owned components go first, while the window they live in still exists.
    while (ComponentCount() > 0)
        delete Components(ComponentCount() - 1);
}

int32_t TForm::Left() const { return impl_->Position().x(); }
int32_t TForm::Top() const { return impl_->Position().y(); }

void TForm::SetLeft(int32_t value)
{
    if (value != Left())
        impl_->MoveTo(QPoint(value, Top()));
}

void TForm::SetTop(int32_t value)
{
    if (value != Top())
        impl_->MoveTo(QPoint(Left(), value));
}

int32_t TForm::Width() const { return impl_->window.frameGeometry().width(); }
int32_t TForm::Height() const { return impl_->window.frameGeometry().height(); }
void TForm::SetWidth(int32_t value) { impl_->window.resize(value - (Width() - impl_->window.width()), impl_->window.height()); }
void TForm::SetHeight(int32_t value) { impl_->window.resize(impl_->window.width(), value - (Height() - impl_->window.height())); }

void TForm::SetCaption(std::string caption)
{
    caption_ = std::move(caption);
    impl_->window.setWindowTitle(qt::FromCodePage(caption_));
}

void TForm::SetMenu(TMainMenu* menu)
{
    menu_ = menu;
    impl_->BuildMenuBar(menu);
}

TWindowState TForm::WindowState() const
{
    const Qt::WindowStates s = impl_->window.windowState();
    if (s & Qt::WindowMinimized)
        return TWindowState::wsMinimized;
    // Full screen is maximized to the program: the screen is the window's, and moves leave it alone.
    if (s & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return TWindowState::wsMaximized;
    return TWindowState::wsNormal;
}

void TForm::SetWindowState(TWindowState state)
{
    switch (state) {
    case TWindowState::wsNormal: impl_->window.setWindowState(Qt::WindowNoState); break;
    case TWindowState::wsMinimized: impl_->window.setWindowState(Qt::WindowMinimized); break;
    case TWindowState::wsMaximized: impl_->window.setWindowState(Qt::WindowMaximized); break;
    }
}

bool TForm::Visible() const { return impl_->window.isVisible(); }
void TForm::Show() { impl_->window.show(); }
void TForm::Hide() { impl_->window.hide(); }

void TForm::Close()
{
    if (Application && Application->MainForm() == this)
        Application->Terminate();
    else
        Hide();
}

void TForm::CreateWindowHidden() { impl_->CreateHidden(); }

}  // namespace kestrane
