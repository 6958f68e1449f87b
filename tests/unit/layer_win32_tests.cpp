// The Win32 backend of the layer under Wine: the timer and the main window's position. The binary
// lives in tests/, where no Sensor.dll lies: the main window is built without a sensor. Forms need a
// display (scripts/test-windows.sh gives one); without one their tests are skipped.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <functional>

#include "TestRequire.hpp"
#include "layer/ExtCtrls.hpp"
#include "layer/Forms.hpp"
#include "layer/win32/FormWindow.hpp"
#include "system/MainFormController.hpp"

namespace kestrane {
namespace {

// Runs the thread's message loop for `ms`, or until `done`.
void Pump(DWORD ms, const std::function<bool()>& done = [] { return false; })
{
    const DWORD start = GetTickCount();
    // DWORD subtraction wraps, so the elapsed time stays right even if the tick counter wraps.
    // done() is checked before each round.
    while (!done() && GetTickCount() - start < ms) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // Waits up to 10 ms for new input instead of spinning, then loops to dispatch it.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

struct TimerRefusal {
    TimerRefusal() { TTimer::RefuseTimersForTesting(true); }
    ~TimerRefusal() { TTimer::RefuseTimersForTesting(false); }
};

TEST(Timer, StartsWhenItsEventIsWiredTicksOnlyFromAMessageLoopAndNeverInsideItself)
{
    TComponent owner(nullptr);
    auto* timer = new TTimer(&owner);
    timer->SetInterval(10);
    int ticks = 0;
    int depth = 0;
    int deepest = 0;
    // depth counts ticks running at once. At the second tick, Pump runs a nested loop for 100 ms,
    // in which 10 ms ticks would fall due. deepest staying 1 shows that no tick is delivered while
    // another runs.
    timer->SetOnTimer([&](TObject*) {
        ++ticks;
        deepest = std::max(deepest, ++depth);
        // A nested loop, as a dialog opened from a tick runs.
        if (ticks == 2)
            Pump(100);
        --depth;
    });
    // Sleep processes no messages, so no tick can run yet.
    Sleep(50);
    EXPECT_EQ(ticks, 0) << "a tick outside a message loop";
    Pump(10000, [&] { return ticks >= 4; });
    EXPECT_GE(ticks, 4);
    EXPECT_EQ(deepest, 1) << "a tick ran inside a tick";

    timer->SetEnabled(false);
    const int stopped = ticks;
    Pump(60);
    EXPECT_EQ(ticks, stopped);
}

TEST(Timer, ARefusedTimerStopsTheMainWindowsConstruction)
{
    TimerRefusal refuse;
    // Starts non-null so the check below shows that CreateForm wrote nullptr when construction
    // threw.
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

// The main window, built without a sensor; skipped where Wine can make no window.
class Form : public testing::Test {
protected:
    void SetUp() override
    {
        // Where no window can be made, construction throws EOutOfResources, and the test is
        // reported as unable to run here rather than failed.
        try {
            form_ = new TMainForm(Application);
        } catch (const EOutOfResources& e) {
            KESTRANE_CANNOT_RUN_HERE() << "no window can be made here (is there a display?): " << e.Message();
        }
        hwnd_ = form_->impl().hwnd;
    }
    void TearDown() override { delete form_; }

    // The window's outer rectangle in screen coordinates, which Left, Top and Width must match.
    RECT Frame() const
    {
        RECT r{};
        GetWindowRect(hwnd_, &r);
        return r;
    }

    TMainForm* form_ = nullptr;
    HWND hwnd_ = nullptr;
};

TEST_F(Form, IsMadeHiddenWhereTheSystemPutsItAndEachEdgeMovesAlone)
{
    ASSERT_TRUE(hwnd_);
    EXPECT_FALSE(IsWindowVisible(hwnd_)) << "shown before the message loop";
    const RECT r = Frame();
    EXPECT_EQ(form_->Left(), r.left);
    EXPECT_EQ(form_->Top(), r.top);
    EXPECT_EQ(form_->Width(), r.right - r.left);

    // SetLeft keeps Top, and SetTop keeps Left and the size. Neither call may show the hidden
    // window.
    form_->SetLeft(r.left + 7);
    EXPECT_EQ(form_->Left(), r.left + 7);
    EXPECT_EQ(form_->Top(), r.top);
    form_->SetTop(r.top + 9);
    const RECT moved = Frame();
    EXPECT_EQ(moved.left, r.left + 7);
    EXPECT_EQ(moved.top, r.top + 9);
    EXPECT_EQ(moved.right - moved.left, r.right - r.left);
    EXPECT_EQ(moved.bottom - moved.top, r.bottom - r.top);
    EXPECT_FALSE(IsWindowVisible(hwnd_)) << "a move showed the window";
}

TEST_F(Form, MovedWhileMinimisedItStaysMinimisedAndIsRestoredThere)
{
    // The state is set before Show so the window first appears minimised. Pump lets the show take
    // effect.
    form_->SetWindowState(TWindowState::wsMinimized);
    form_->Show();
    Pump(200);
    ASSERT_TRUE(IsIconic(hwnd_));
    const int32_t left = form_->Left();
    const int32_t top = form_->Top();
    // Left and Top report the new place while the window stays iconic, so the move is kept as the
    // place to restore to.
    form_->SetLeft(left + 30);
    form_->SetTop(top + 20);
    EXPECT_TRUE(IsIconic(hwnd_)) << "a move restored the window";
    EXPECT_EQ(form_->Left(), left + 30);
    EXPECT_EQ(form_->Top(), top + 20);

    form_->SetWindowState(TWindowState::wsNormal);
    // Restoring may animate, so the pump waits up to 2 s for the frame to reach the moved place.
    Pump(2000, [&] { return Frame().left == left + 30 && Frame().top == top + 20; });
    EXPECT_FALSE(IsIconic(hwnd_));
    EXPECT_EQ(Frame().left, left + 30);
    EXPECT_EQ(Frame().top, top + 20);
}

// The start-up show command: 3 maximised, 7 minimised without taking the focus, any other normal.
TEST(Run, ShowsTheMainFormAsTheShowCommandSays)
{
    const struct {
        int command;
        bool zoomed, iconic;
    } rows[] = {
        {ShowCommand::Normal, false, false},
        {ShowCommand::Maximized, true, false},
        {ShowCommand::MinimizedNoActivate, false, true},
        {SW_SHOWMINIMIZED, false, false},
        {SW_SHOWNOACTIVATE, false, false},
    };
    for (const auto& r : rows) {
        TMainForm* form = nullptr;
        try {
            Application->CreateForm(form);
        } catch (const EOutOfResources& e) {
            KESTRANE_CANNOT_RUN_HERE() << "no window can be made here (is there a display?): " << e.Message();
        }
        const HWND hwnd = form->impl().hwnd;
        bool visible = false, zoomed = false, iconic = false, foreground = false;
        // A timer owned by the form reads the window 300 ms after Run starts and then ends Run.
        // Deleting the form frees it.
        auto* look = new TTimer(form);
        look->SetInterval(300);
        look->SetOnTimer([&](TObject*) {
            visible = IsWindowVisible(hwnd);
            zoomed = IsZoomed(hwnd);
            iconic = IsIconic(hwnd);
            foreground = GetForegroundWindow() == hwnd;
            Application->Terminate();
        });
        Application->Run(r.command);
        delete form;
        EXPECT_TRUE(visible) << "show command " << r.command;
        EXPECT_EQ(zoomed, r.zoomed) << "show command " << r.command;
        EXPECT_EQ(iconic, r.iconic) << "show command " << r.command;
        // Focus is checked only for the minimised case, the one that must not take it.
        if (r.iconic) {
            EXPECT_FALSE(foreground) << "show command " << r.command << " took the focus";
        }
    }
}

}  // namespace
}  // namespace kestrane

// The platform makes the application object before anything else runs; so do the tests.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    kestrane::Application = new kestrane::TApplication;
    const int result = RUN_ALL_TESTS();
    delete kestrane::Application;
    return result;
}
