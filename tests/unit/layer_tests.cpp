/*
 * Unit tests of the component layer on its Qt backend. They cover ownership and destruction order,
 * the timer, exception handling and the error box, quit signals, building the main form from its
 * description, the memo's text and file loading, and Run with its start-up show command. Every
 * test shares the one application object, so hooks it changes are set through small guard structs
 * (ShownErrors, TimerRefusal) whose destructors put them back. Ticks and single-shot callbacks run
 * only inside Pump, PumpUntil or Application->Run. Forms made with CreateForm are deleted before
 * each test ends, so the next test starts with no main form.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "layer/CodePage.hpp"
#include "layer/Exceptions.hpp"
#include "system/MainFormController.hpp"

using namespace kestrane;

// A type the program knows nothing of, thrown by a library.
namespace probe {
// It lives in a named namespace, so its qualified name, probe::Failure, is what the expected
// message for a foreign exception ends with.
struct Failure {};
}  // namespace probe

namespace {

// Records destruction order.
std::vector<std::string> g_destroyed;
// Appends its name to g_destroyed when destroyed, so a test can read the order in which owners
// free what they own.
struct Probe : TComponent {
    Probe(TComponent* owner, std::string n) : TComponent(owner) { SetName(std::move(n)); }
    ~Probe() override { g_destroyed.push_back(Name()); }
};

// Lets the message loop run for a while.
void Pump(int ms)
{
    // The loop spins on processEvents, so ticks and single-shot callbacks that fall due within
    // `ms` run on this thread before Pump returns.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs the message loop until `done`, or for at most 10 s on a slow machine.
template <class F>
void PumpUntil(F done)
{
    QElapsedTimer t;
    t.start();
    // done() is checked before each round, so a condition already met returns at once. The 10 s
    // cap keeps a timer that never fires from hanging the run; the test then fails on its own
    // expectation.
    while (!done() && t.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Catches what HandleException would show.
struct ShownErrors {
    ShownErrors()
    {
        // For the guard's lifetime, every exception HandleException would show lands here instead
        // of in a modal box. Messages are kept in order, and aborts counts the EAbort ones, so a
        // test can prove that no abort reached the hook.
        Application->SetOnException([this](TObject*, const Exception& e) {
            messages.push_back(e.Message());
            aborts += dynamic_cast<const EAbort*>(&e) != nullptr;
        });
    }
    // Clears the hook so later tests get the default handling again.
    ~ShownErrors() { Application->SetOnException(nullptr); }
    std::vector<std::string> messages;
    int aborts = 0;
};

struct TimerRefusal {
    // Makes every timer start fail until the guard goes, even if the test fails midway.
    TimerRefusal() { TTimer::RefuseTimersForTesting(true); }
    ~TimerRefusal() { TTimer::RefuseTimersForTesting(false); }
};

}  // namespace

// Deleting b directly takes it out of owner's list, 3 entries down to 2, so owner does not delete
// it again. c keeps its own child, which goes only when c goes.
TEST(Ownership, OwnerDestroysWhatItOwnsLastFirstAndADirectDeleteLeavesTheList)
{
    g_destroyed.clear();
    auto* owner = new Probe(nullptr, "owner");
    new Probe(owner, "a");
    auto* b = new Probe(owner, "b");
    auto* c = new Probe(owner, "c");
    new Probe(c, "c.child");
    delete b;
    EXPECT_EQ(owner->ComponentCount(), 2);
    EXPECT_EQ(owner->FindComponent("c"), c);
    // Owned components go last first: c was made after a, so c and then c.child are destroyed
    // before a.
    delete owner;
    // Each destructor records itself before its owned components go.
    EXPECT_EQ(g_destroyed, (std::vector<std::string>{"b", "owner", "c", "c.child", "a"}));
}

TEST(Timer, StartsWhenItsEventIsWiredAndTicksOnlyFromAMessageLoop)
{
    // The owner on the stack deletes the timer when the test ends.
    TComponent owner(nullptr);
    auto* timer = new TTimer(&owner);
    int ticks = 0;
    // Setting the interval starts nothing. Without OnTimer wired, 50 ms of sleep and 60 ms of
    // pumping give no tick.
    timer->SetInterval(10);
    QThread::msleep(50);
    Pump(60);
    EXPECT_EQ(ticks, 0) << "no event wired yet";

    timer->SetOnTimer([&](TObject*) { ++ticks; });
    // msleep blocks without processing events, so a tick that is due cannot be delivered here.
    QThread::msleep(50);
    EXPECT_EQ(ticks, 0) << "a tick outside a message loop";
    PumpUntil([&] { return ticks > 0; });
    EXPECT_GT(ticks, 0);

    // The 60 ms of pumping would give several 10 ms ticks if the timer still ran.
    timer->SetEnabled(false);
    const int stopped = ticks;
    Pump(60);
    EXPECT_EQ(ticks, stopped);
}

TEST(Timer, ARefusedTimerRaisesOutOfResources)
{
    // Refusal is set before SetOnTimer, the call that starts the timer, so that call must throw
    // EOutOfResources with the NoTimers text.
    TimerRefusal refuse;
    TComponent owner(nullptr);
    auto* timer = new TTimer(&owner);
    timer->SetInterval(50);
    try {
        timer->SetOnTimer([](TObject*) {});
        FAIL() << "no exception";
    } catch (const EOutOfResources& e) {
        EXPECT_EQ(e.Message(), ProgramText(Msg::NoTimers));
    }
}

TEST(Timer, AnExceptionFromATickIsShownAndTheTimerGoesOn)
{
    ShownErrors shown;
    TComponent owner(nullptr);
    auto* timer = new TTimer(&owner);
    int ticks = 0;
    timer->SetInterval(10);
    // Every tick throws. The timer has to pass each exception to the hook and keep ticking.
    timer->SetOnTimer([&](TObject*) {
        ++ticks;
        throw EInvalidOperation("tick " + std::to_string(ticks));
    });
    PumpUntil([&] { return ticks >= 3; });
    // PumpUntil may stop at its cap, so only two ticks are required. What counts is one shown
    // message per tick, with the first one from the first tick.
    ASSERT_GE(ticks, 2);
    EXPECT_EQ(shown.messages.size(), static_cast<std::size_t>(ticks));
    EXPECT_EQ(shown.messages.front(), "tick 1");
}

TEST(HandleException, AbortIsSilentAndForeignExceptionsBecomeExceptions)
{
    ShownErrors shown;
    // Each thrower runs inside a catch-all, as in a message loop, and HandleException(nullptr)
    // must find the exception in flight by itself.
    auto handle = [](auto&& thrower) {
        try {
            thrower();
        } catch (...) {
            Application->HandleException(nullptr);
        }
    };
    handle([] { throw EAbort("quiet"); });
    handle([] { throw EFOpenError("shown"); });
    handle([] { throw std::runtime_error("from the library"); });
    handle([] { throw std::bad_alloc(); });
    handle([] { throw 42; });
    handle([] { throw probe::Failure{}; });
    // EAbort reaches no hook: aborts stays 0 and "quiet" is not listed. The runtime_error keeps
    // its text, bad_alloc becomes the OutOfMemory text, and int and probe::Failure get the
    // ExternalException text with their type name in parentheses.
    EXPECT_EQ(shown.aborts, 0);
    const std::string external = ProgramText(Msg::ExternalException);
    EXPECT_EQ(shown.messages, (std::vector<std::string>{"shown", "from the library", ProgramText(Msg::OutOfMemory),
                                                        external + " (int)", external + " (probe::Failure)"}));
}

namespace {

// What the modal box showed: whether one was seen, its text format and its text.
struct ShownBox {
    bool shown = false;
    Qt::TextFormat format = Qt::AutoText;
    QString text;
};

// Shows the error box for `e` and reads it, then closes it.
ShownBox ShowAndRead(const Exception& e)
{
    ShownBox seen;
    // ShowException blocks in the box's own loop. A repeating QTimer started beforehand is what
    // reads the box and closes it with done(0); without it the call would not return.
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen = {true, box->textFormat(), box->text()};
            box->done(0);
        }
    });
    look.start();
    Application->ShowException(e);
    return seen;
}

}  // namespace

// Markup and entities come back unchanged, which only plain text gives. CR LF, LF and CR each
// become one \n. A full stop is added unless the message ends in a break, so
// "one\r\ntwo\nthree\rfour" shows as "one\ntwo\nthree\nfour.".
TEST(ErrorBox, ShowsTheMessageAsPlainTextWithItsLineBreaks)
{
    const struct {
        const char* what;
        std::string message;
        QString shown;
    } rows[] = {
        {"markup is text", "a<b>x</b>.txt", "a<b>x</b>.txt."},
        {"an entity is text", "&lt; & <br>", "&lt; & <br>."},
        {"CR LF, lone LF and lone CR break lines", "one\r\ntwo\nthree\rfour", "one\ntwo\nthree\nfour."},
        {"a break at the end takes no full stop", "last\n", "last\n"},
    };
    for (const auto& r : rows) {
        const ShownBox box = ShowAndRead(Exception(r.message));
        ASSERT_TRUE(box.shown) << r.what;
        EXPECT_EQ(box.format, Qt::PlainText) << r.what;
        EXPECT_EQ(box.text, r.shown) << r.what << ": " << box.text.toStdString();
    }
}

namespace {

// The signals that ask the program to end; one ignored from the start stays ignored and is left out.
std::vector<int> QuitSignals()
{
    std::vector<int> caught;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction now {};
        // With a null new action, sigaction only reads the current one, so listing the signals
        // changes no handler.
        sigaction(sig, nullptr, &now);
        if (now.sa_handler != SIG_IGN)
            caught.push_back(sig);
    }
    return caught;
}

}  // namespace

TEST(QuitSignals, EndTheLoopAsQuitDoesInsideAnErrorBoxToo)
{
    // Each signal is tried twice: raised straight from the loop, and raised 50 ms after an error
    // box opens. The second case proves the box's nested loop ends too and that ShowException
    // returns (boxReturned) before Run does.
    for (int sig : QuitSignals()) {
        for (bool insideBox : {false, true}) {
            TMainForm* form = nullptr;
            Application->CreateForm(form);
            bool boxReturned = false;
            QTimer::singleShot(20, [&] {
                if (!insideBox) {
                    raise(sig);
                    return;
                }
                QTimer::singleShot(50, [sig] { raise(sig); });
                Application->ShowException(Exception("open while the signal comes"));
                boxReturned = true;
            });
            // Should the signal go unheeded, this ends the loop instead and the test fails.
            bool gaveUp = false;
            QTimer giveUp;
            giveUp.setSingleShot(true);
            QObject::connect(&giveUp, &QTimer::timeout, [&] {
                gaveUp = true;
                QCoreApplication::exit(0);
            });
            giveUp.start(20000);
            // Run returns when the signal ends the loop. The 20 s timer is only a backstop, and
            // gaveUp tells the two endings apart.
            Application->Run();
            EXPECT_FALSE(gaveUp) << "signal " << sig << (insideBox ? " inside the box" : "");
            EXPECT_EQ(boxReturned, insideBox) << "signal " << sig;
            delete form;
        }
    }
}

TEST(QuitSignals, DuringStartUpTheWindowNeverShows)
{
    for (int sig : QuitSignals()) {
        TMainForm* form = nullptr;
        Application->CreateForm(form);
        // The signal comes before Run, while the form is still hidden. The 200 ms timer ends the
        // loop if Run does not end it, and it notes whether the form was ever visible.
        raise(sig);
        bool shown = false;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            shown = shown || form->Visible();
            QCoreApplication::exit(0);
        });
        look.start(200);
        Application->Run();
        EXPECT_FALSE(shown) << "signal " << sig;
        EXPECT_FALSE(form->Visible()) << "signal " << sig;
        delete form;
    }
}

TEST(MainForm, IsBuiltHiddenFromItsDescriptionWithItsWindowPlacedBeforeTheSensor)
{
    TMainForm* form = nullptr;
    // CreateForm fills the form from its stored description and makes it MainForm. Its components
    // are listed in the description's order.
    Application->CreateForm(form);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Application->MainForm(), form);
    EXPECT_FALSE(form->Visible());

    std::vector<std::string> created;
    for (int i = 0; i < form->ComponentCount(); ++i)
        created.push_back(form->Components(i)->Name());
    EXPECT_EQ(created, (std::vector<std::string>{"Memo", "Timer", "MainMenu1", "File1", "Open1", "Save1", "Quit1",
                                                 "OpenDialog", "SaveDialog"}));
    EXPECT_EQ(form->Timer->Interval(), 50u);
    EXPECT_TRUE(form->Timer->Enabled());
    EXPECT_EQ(form->Caption(), "Kestrane");
    EXPECT_EQ(form->Menu(), form->MainMenu1);

    // Placed where a window system puts a new window, never at the stored 592, 285, 596 x 320.
    EXPECT_NE(form->Left(), 592);
    // Width is checked as well as Left, since the stored size also gives way to the window
    // system's.
    EXPECT_NE(form->Width(), 596);
    EXPECT_GT(form->Width(), 0);

    // The menu as shown: one menu, three items with their access keys.
    EXPECT_EQ(form->File1->ShownCaption(), "&File");
    EXPECT_EQ(form->Open1->ShownCaption(), "&Open");
    EXPECT_EQ(form->Save1->ShownCaption(), "&Save");
    EXPECT_EQ(form->Quit1->ShownCaption(), "&Quit");

    // No sensor here: the window never moves, the stabiliser stays at rest.
    const int32_t left = form->Left(), top = form->Top();
    // Calling the handler directly runs one stabiliser step without a message loop. With no
    // sensor, the step applies no correction.
    form->TimerTimer(form->Timer);
    EXPECT_EQ(form->Left(), left);
    EXPECT_EQ(form->Top(), top);
    EXPECT_EQ(form->AppliedHorizontal(), 0);
    EXPECT_EQ(form->AppliedVertical(), 0);

    // Setting an edge moves at once and keeps the other edge.
    form->SetLeft(left + 7);
    EXPECT_EQ(form->Left(), left + 7);
    EXPECT_EQ(form->Top(), top);
    delete form;
}

TEST(Application, CarriesTheMainIconAt32Pixels)
{
    // The icon is read from QApplication, not the form. A 32 x 32 entry must exist and render to a
    // non-null image.
    const QIcon icon = QApplication::windowIcon();
    EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
    EXPECT_FALSE(icon.pixmap(32, 32).toImage().isNull());
}

TEST(MainForm, ARefusedTimerStopsConstructionAndLeavesNoForm)
{
    TimerRefusal refuse;
    // Starts non-null so the check below shows that CreateForm itself wrote nullptr when
    // construction threw. The unchanged component count shows that no half-built form stayed in
    // the application's list.
    TMainForm* form = reinterpret_cast<TMainForm*>(1);
    const int before = Application->ComponentCount();
    try {
        Application->CreateForm(form);
        FAIL() << "no exception";
    } catch (const EOutOfResources& e) {
        EXPECT_EQ(e.Message(), ProgramText(Msg::NoTimers));
    }
    EXPECT_EQ(form, nullptr);
    EXPECT_EQ(Application->ComponentCount(), before);
}

TEST(Description, UnknownNamesAndValuesAreErrorsNotSilence)
{
    // A local form that binds only Memo, so every other name in a row is unknown to it.
    struct Form : TForm {
        explicit Form(const ComponentDescription& d) : TForm(nullptr)
        {
            FormBinder<Form> binder(*this);
            binder.Field("Memo", &Form::Memo);
            LoadDescription(d, binder);
        }
        TMemo* Memo = nullptr;
    };
    // The first six rows name something unknown: a form property, a memo property, a class, a
    // component with no field, a wrong class for Memo, and an event handler the form lacks.
    const ComponentDescription rows[] = {
        {"F", "TForm", {{"Colour", Ident{"clRed"}}}, {}},
        {"F", "TForm", {}, {{"Memo", "TMemo", {{"WordWarp", false}}, {}}}},
        {"F", "TForm", {}, {{"Memo", "TGizmo", {}, {}}}},
        {"F", "TForm", {}, {{"Other", "TMemo", {}, {}}}},
        {"F", "TForm", {}, {{"Memo", "TTimer", {}, {}}}},
        {"F", "TForm", {}, {{"Memo", "TMemo", {}, {}}, {"T", "TTimer", {{"OnTimer", Ident{"Nothing"}}}, {}}}},
        // Known names with values of the wrong type or outside their range.
        {"F", "TForm", {{"Caption", int64_t{1}}}, {}},
        {"F", "TForm", {{"Position", Ident{"poSomewhere"}}}, {}},
        {"F", "TForm", {{"Font.Style", IdentSet{{"fsBold", "fsShiny"}}}}, {}},
        {"F", "TForm", {{"Width", int64_t{1} << 40}}, {}},
        {"F", "TForm", {}, {{"Memo", "TMemo", {{"ScrollBars", std::string("ssBoth")}}, {}}}},
        {"F", "TForm", {}, {{"Memo", "TMemo", {}, {}}, {"T", "TTimer", {{"Interval", int64_t{-1}}}, {}}}},
        {"F", "TForm", {{"Menu", Ident{"Memo"}}}, {{"Memo", "TMemo", {}, {}}}},
    };
    // Form{d} is a temporary, so construction alone must throw.
    for (const auto& d : rows)
        EXPECT_THROW(Form{d}, EReadError);

    // Their texts come from the program's message table, as every text a user may see does.
    try {
        Form{rows[0]};
        FAIL() << "no exception";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), ProgramText(Msg::PropertyNotFound, "Colour"));
    }
}

TEST(Memo, KeepsEveryByteAndLeavesAnUnchangedTextAlone)
{
    TMainForm* form = nullptr;
    Application->CreateForm(form);
    TMemo* memo = form->Memo;

    // Bytes 1 to 255 plus CR LF must come back unchanged. 0 is left out because the text ends at
    // the first NUL, as "cut\0here" read back as "cut" shows.
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    all += "\r\nend";
    ASSERT_TRUE(memo->SetTextBuf(all));
    EXPECT_EQ(memo->GetText(), all);

    ASSERT_TRUE(memo->SetTextBuf(std::string("cut\0here", 8)));
    EXPECT_EQ(memo->GetText(), "cut");
    delete form;
}

namespace {

// The text area's widget: the form window's central widget.
QAbstractScrollArea* TextArea()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<QMainWindow*>(w))
            if (auto* area = qobject_cast<QAbstractScrollArea*>(window->centralWidget()))
                return area;
    return nullptr;
}

// Where the text area stands: its scroll position, the caret in its row and the selection.
std::tuple<int, QVariant, QVariant, QVariant> Place(QAbstractScrollArea* area)
{
    return {area->verticalScrollBar()->value(), area->inputMethodQuery(Qt::ImSurroundingText),
            area->inputMethodQuery(Qt::ImCursorPosition), area->inputMethodQuery(Qt::ImCurrentSelection)};
}

void Key(QWidget* widget, int key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(widget, &press);
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Open loads the file's text with CR LF breaks; the same text again changes nothing, caret,
// selection and scroll position included; a file that cannot be opened leaves the text alone.
TEST(Memo, LoadFromFileReplacesOnlyAChangedText)
{
    TMainForm* form = nullptr;
    Application->CreateForm(form);
    // The memo's widget is found among the top-level windows. Its size is fixed so 300 lines
    // overflow it and the scroll bar can move.
    QAbstractScrollArea* area = TextArea();
    ASSERT_NE(area, nullptr);
    area->resize(300, 200);
    const std::string path = (std::filesystem::temp_directory_path() / "kestrane-layer-load.txt").string();
    std::string lines, loaded;
    for (int i = 0; i < 300; ++i) {
        lines += "line " + std::to_string(i) + "\n";
        loaded += "line " + std::to_string(i) + "\r\n";
    }
    std::ofstream(path, std::ios::binary) << lines;

    form->Memo->Lines()->LoadFromFile(path);
    EXPECT_EQ(form->Memo->GetText(), loaded);
    // grab() renders the widget, so layout and scroll range are current before keys are sent or
    // the place is read.
    area->grab();
    // Ctrl+End, Up, Shift+Left move the caret off the top, select one character and scroll down,
    // as the two asserts below confirm.
    Key(area, Qt::Key_End, Qt::ControlModifier);
    Key(area, Qt::Key_Up, Qt::NoModifier);
    Key(area, Qt::Key_Left, Qt::ShiftModifier);
    area->grab();
    const auto place = Place(area);
    ASSERT_GT(std::get<0>(place), 0);
    ASSERT_NE(std::get<3>(place).toString(), QString());

    form->Memo->Lines()->LoadFromFile(path);
    area->grab();
    EXPECT_EQ(Place(area), place) << "the same text again";

    EXPECT_THROW(form->Memo->Lines()->LoadFromFile(path + ".missing"), EFOpenError);
    area->grab();
    EXPECT_EQ(Place(area), place) << "a file that cannot be opened";
    EXPECT_EQ(form->Memo->GetText(), loaded);

    // Appending "more" makes the text differ, so this load replaces it and resets scroll and
    // selection.
    std::ofstream(path, std::ios::binary | std::ios::app) << "more";
    form->Memo->Lines()->LoadFromFile(path);
    area->grab();
    EXPECT_EQ(form->Memo->GetText(), loaded + "more");
    EXPECT_EQ(area->verticalScrollBar()->value(), 0) << "a changed text starts at the top";
    EXPECT_EQ(area->inputMethodQuery(Qt::ImCurrentSelection).toString(), QString());
    std::filesystem::remove(path);
    delete form;
}

// Files of the system's own information report a size of 0 and yet hold text.
TEST(Memo, LoadFromFileReadsAFileOfSizeZeroToItsEnd)
{
    const std::string path = "/proc/version";
    std::string expected = Slurp(path);
    if (expected.empty())
        GTEST_SKIP() << path << " is not there to read";
    // A \r goes before each \n. The step of 2 jumps past the inserted \r and the \n, so "a\nb"
    // becomes "a\r\nb" after one match at 1, and the next search from 3 finds nothing.
    for (std::size_t at = 0; (at = expected.find('\n', at)) != std::string::npos; at += 2)
        expected.insert(at, 1, '\r');
    TMainForm* form = nullptr;
    Application->CreateForm(form);
    form->Memo->Lines()->LoadFromFile(path);
    EXPECT_EQ(form->Memo->GetText(), expected);
    delete form;
}

TEST(Application, RunShowsTheMainFormByTheStartUpShowCommandUntilTerminate)
{
    const struct {
        int showCommand;
        TWindowState state;
    } rows[] = {{ShowCommand::Maximized, TWindowState::wsMaximized},
                {ShowCommand::MinimizedNoActivate, TWindowState::wsMinimized},
                {ShowCommand::Normal, TWindowState::wsNormal},
                {10, TWindowState::wsNormal}};
    for (const auto& r : rows) {
        TMainForm* form = nullptr;
        Application->CreateForm(form);
        ASSERT_EQ(Application->MainForm(), form);
        TWindowState seen{};
        QTimer::singleShot(50, [&] {
            seen = form->WindowState();
            // Quit1Click ends Run's loop as the Quit item would. The state read just before it is
            // the one Run gave the form.
            form->Quit1Click(form->Quit1);
        });
        Application->Run(r.showCommand);
        EXPECT_EQ(seen, r.state) << "show command " << r.showCommand;
        delete form;
        // Deleting the main form clears MainForm, so the next row's CreateForm makes a new one.
        EXPECT_EQ(Application->MainForm(), nullptr);
    }
}
