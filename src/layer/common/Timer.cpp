#include "layer/ExtCtrls.hpp"

namespace kestrane {

// Every change of what decides whether the timer runs goes through the backend's UpdateTimer.

void TTimer::SetInterval(uint32_t ms)
{
    if (ms != interval_) {
        interval_ = ms;
        UpdateTimer();
    }
}

void TTimer::SetEnabled(bool enabled)
{
    if (enabled != enabled_) {
        enabled_ = enabled;
        UpdateTimer();
    }
}

void TTimer::SetOnTimer(TNotifyEvent handler)
{
    onTimer_ = std::move(handler);
    UpdateTimer();
}

}  // namespace kestrane
