#include "layer/ExtCtrls.hpp"

#include "layer/win32/FormWindow.hpp"

namespace kestrane {

namespace {

bool g_refuseTimers = false;

constexpr const char* kTimerClass = "KestraneTimer";

}  // namespace

// Each timer has a message-only window of its own that takes its WM_TIMER messages. Those come only from a
// message loop of the thread: the main one, and the modal ones of dialogs and message boxes, which
// dispatch every message of the thread, so ticks go on while they are open.
struct TTimer::Impl {
    explicit Impl(TTimer& timer) : timer(timer) {}
    ~Impl()
    {
        if (hwnd)
            DestroyWindow(hwnd);
    }

    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* impl = reinterpret_cast<Impl*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (message != WM_TIMER || !impl)
            return win32::HiddenWindowProc(hwnd, message, wParam, lParam);
        // A tick that opens a box would otherwise get ticks of its own nested inside it.
        if (!impl->ticking) {
            impl->ticking = true;
            GuardedCall(&impl->timer, [impl] {
                if (impl->timer.onTimer_)
                    impl->timer.onTimer_(&impl->timer);
            });
            impl->ticking = false;
        }
        return 0;
    }

    HWND Window()
    {
        if (!hwnd) {
            static const bool registered = [] {
                WNDCLASSEXA wc{};
                wc.cbSize = sizeof wc;
                wc.lpfnWndProc = Proc;
                wc.hInstance = win32::Instance();
                wc.lpszClassName = kTimerClass;
                return RegisterClassExA(&wc) != 0;
            }();
            if (registered)
                hwnd = CreateWindowExA(0, kTimerClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, win32::Instance(),
                                       nullptr);
            if (hwnd)
                SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        }
        return hwnd;
    }

    TTimer& timer;
    HWND hwnd = nullptr;
    bool running = false;
    bool ticking = false;
};

TTimer::TTimer(TComponent* AOwner) : TDescribedComponent(AOwner), impl_(std::make_unique<Impl>(*this)) {}

TTimer::~TTimer() = default;

void TTimer::RefuseTimersForTesting(bool refuse) { g_refuseTimers = refuse; }

void TTimer::UpdateTimer()
{
    if (impl_->running) {
        KillTimer(impl_->hwnd, 1);
        impl_->running = false;
    }
    if (interval_ == 0 || !enabled_ || !onTimer_)
        return;
    HWND hwnd = g_refuseTimers ? nullptr : impl_->Window();
    impl_->running = hwnd && SetTimer(hwnd, 1, interval_, nullptr) != 0;
    if (!impl_->running)
        throw EOutOfResources(ProgramText(Msg::NoTimers));
}

}  // namespace kestrane
