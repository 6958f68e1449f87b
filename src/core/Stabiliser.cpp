#include "core/Stabiliser.hpp"

#include <cmath>

namespace kestrane {

int32_t ComputeDisplacement(int32_t reading)
{
    int32_t v = 4 * reading;  // |reading| <= 65535, so no overflow
    if (v > 0)
        v = static_cast<int32_t>(std::sqrt(static_cast<double>(v)));
    if (v < 0)
        v = static_cast<int32_t>(std::sqrt(static_cast<double>(-v)));
    return v;
}

StabiliserState StepStabiliser(int32_t left, int32_t top, int32_t firstAxisReading, int32_t secondAxisReading,
                               int32_t appliedHorizontal, int32_t appliedVertical)
{
    const int32_t h = ComputeDisplacement(secondAxisReading);
    const int32_t v = ComputeDisplacement(firstAxisReading);
    return {left - (appliedHorizontal - h), top - (appliedVertical - v), h, v};
}

namespace {

enum class Outcome { NotAsked, Made, Refused, PutBack, Constrained, MovedElse };

// What became of one axis of a move: from where the window stood (from), where it was asked to go (to;
// from itself when nothing was asked), where it stood before a move made lately (before, if any) and where
// it stands now.
Outcome AxisOutcome(int32_t from, int32_t to, std::optional<int32_t> before, int32_t now)
{
    if (now == to)
        return from == to ? Outcome::NotAsked : Outcome::Made;
    if (before && now == *before && *before != from)
        return Outcome::PutBack;  // made for a moment, then undone by the desktop
    if (from == to)
        return Outcome::MovedElse;
    if (now == from)
        return Outcome::Refused;
    if ((from < now && now < to) || (to < now && now < from))
        return Outcome::Constrained;
    return Outcome::MovedElse;
}

}  // namespace

void WindowStabiliser::Judge(Pixels standing)
{
    const Pixels from = askedFrom_ ? *askedFrom_ : *madeTo_;
    const Pixels to = askedTo_ ? *askedTo_ : *madeTo_;
    auto before = [&](int32_t Pixels::*axis) {
        return madeFrom_ ? std::optional<int32_t>((*madeFrom_).*axis) : std::nullopt;
    };
    const Outcome x = AxisOutcome(from.x, to.x, before(&Pixels::x), standing.x);
    const Outcome y = AxisOutcome(from.y, to.y, before(&Pixels::y), standing.y);
    auto notMade = [](Outcome o) { return o == Outcome::Refused || o == Outcome::PutBack; };
    // The displacement counted for a move was the whole of it: take back what did not happen.
    auto follow = [&](Outcome o, int32_t& applied, int32_t asked, int32_t now) {
        if (notMade(o) || o == Outcome::Constrained)
            applied -= asked - now;
    };
    follow(x, applied_.x, to.x, standing.x);
    follow(y, applied_.y, to.y, standing.y);

    // A move made may still be undone by the desktop a few ticks later; once it has stood that long, or
    // until the next move asked, the desktop moves windows.
    const bool putBack = x == Outcome::PutBack || y == Outcome::PutBack;
    if (madeTo_ && !putBack && (askedFrom_ || ++madeTicks_ > kPutBackTicks)) {
        refused_ = 0;
        madeFrom_.reset();
        madeTo_.reset();
    }
    const bool made = (x == Outcome::Made || x == Outcome::NotAsked) && (y == Outcome::Made || y == Outcome::NotAsked);
    if (made) {
        if (askedFrom_) {
            madeFrom_ = from;
            madeTo_ = to;
            madeTicks_ = 0;
        }
        return;
    }
    madeFrom_.reset();
    madeTo_.reset();
    const bool refused = (notMade(x) || x == Outcome::NotAsked) && (notMade(y) || y == Outcome::NotAsked);
    if (!refused) {
        refused_ = 0;
        return;
    }
    // A growing displacement moves the window right or down. A desktop that will not move windows
    // refuses that too; one that keeps its windows on the screen refuses only the way back past an
    // edge, which is no reason to move the text.
    if ((notMade(x) && to.x > standing.x) || (notMade(y) && to.y > standing.y))
        ++refused_;
    if (refused_ >= kRefusedTicks && !textMoves_) {
        textMoves_ = true;
        parked_ = standing;
    }
}

std::optional<Pixels> WindowStabiliser::Tick(Pixels standing, WindowShow show, Pixels wanted)
{
    const std::optional<Pixels> seen = lastSeen_;
    lastSeen_ = standing;
    if ((askedFrom_ || madeTo_) && show == WindowShow::Normal)
        Judge(standing);
    askedFrom_.reset();
    askedTo_.reset();
    if (show != WindowShow::Normal) {
        madeFrom_.reset();
        madeTo_.reset();
    }

    if (textMoves_) {
        // Moved by someone else since: this desktop may move windows after all (a window floated).
        if (show == WindowShow::Normal && standing != parked_) {
            textMoves_ = false;
            refused_ = 0;
            text_ = {};
        } else {
            text_ = {wanted.x - applied_.x, wanted.y - applied_.y};
            return std::nullopt;
        }
    }

    if (show == WindowShow::Maximized) {
        held_ = true;
        return std::nullopt;
    }
    if (show == WindowShow::Normal && held_) {
        // Restored: the desktop puts the window back at its normal place; move it once it stands there.
        if (seen && *seen != standing)
            return std::nullopt;
        held_ = false;
    }
    const Pixels target{standing.x + wanted.x - applied_.x, standing.y + wanted.y - applied_.y};
    applied_ = wanted;
    if (target == standing)
        return std::nullopt;
    if (show == WindowShow::Normal) {
        askedFrom_ = standing;
        askedTo_ = target;
    }
    return target;
}

}  // namespace kestrane
