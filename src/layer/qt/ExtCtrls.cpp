/*
 * Backs TTimer with a QTimer whose timeout runs the handler through GuardedCall. UpdateTimer
 * restarts the timer from the current interval, enabled flag and handler.
 */
#include "layer/ExtCtrls.hpp"

#include <QTimer>

namespace kestrane {

namespace {
bool g_refuseTimers = false;
}

struct TTimer::Impl {
    QTimer timer;
};

TTimer::TTimer(TComponent* AOwner) : TDescribedComponent(AOwner), impl_(std::make_unique<Impl>())
{
    impl_->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&impl_->timer, &QTimer::timeout, [this] {
        GuardedCall(this, [this] {
            if (onTimer_)
                onTimer_(this);
        });
    });
}

TTimer::~TTimer() = default;

void TTimer::RefuseTimersForTesting(bool refuse) { g_refuseTimers = refuse; }

void TTimer::UpdateTimer()
{
    impl_->timer.stop();
    if (interval_ == 0 || !enabled_ || !onTimer_)
        return;
    if (!g_refuseTimers)
        impl_->timer.start(static_cast<int>(interval_));
    // A timer that is still not running after a start, or after one refused for testing, raises
    // EOutOfResources.
    if (!impl_->timer.isActive())
        throw EOutOfResources(ProgramText(Msg::NoTimers));
}

}  // namespace kestrane
