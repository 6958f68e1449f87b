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

enum class Outcome { NotAsked, Made, Refused, Constrained, MovedElse };

// What became of one axis of an asked move, from where the window stood (from), where it was asked to
// go (to) and where it stands now.
Outcome AxisOutcome(int32_t from, int32_t to, int32_t now)
{
    if (from == to)
        return Outcome::NotAsked;
    if (now == to)
        return Outcome::Made;
    if (now == from)
        return Outcome::Refused;
    if ((from < now && now < to) || (to < now && now < from))
        return Outcome::Constrained;
    return Outcome::MovedElse;
}

}  // namespace

void WindowStabiliser::Judge(Pixels standing)
{
    const Pixels from = *askedFrom_, to = *askedTo_;
    const Outcome x = AxisOutcome(from.x, to.x, standing.x);
    const Outcome y = AxisOutcome(from.y, to.y, standing.y);
    // The displacement counted for the asked move was the whole of it: take back what did not happen.
    auto follow = [](Outcome o, int32_t& applied, int32_t asked, int32_t now) {
        if (o == Outcome::Refused || o == Outcome::Constrained)
            applied -= asked - now;
    };
    follow(x, applied_.x, to.x, standing.x);
    follow(y, applied_.y, to.y, standing.y);
    const bool refused = (x == Outcome::Refused || x == Outcome::NotAsked) &&
                         (y == Outcome::Refused || y == Outcome::NotAsked);
    if (!refused) {
        refused_ = 0;
        return;
    }
    // A growing displacement moves the window right or down. A desktop that will not move windows
    // refuses that too; one that keeps its windows on the screen refuses only the way back past an
    // edge, which is no reason to move the text.
    if (to.x > from.x || to.y > from.y)
        ++refused_;
    if (refused_ >= kRefusedTicks)
        textMoves_ = true;
}

std::optional<Pixels> WindowStabiliser::Tick(Pixels standing, WindowShow show, Pixels wanted)
{
    const std::optional<Pixels> seen = lastSeen_;
    lastSeen_ = standing;
    if (askedFrom_ && show == WindowShow::Normal)
        Judge(standing);
    askedFrom_.reset();
    askedTo_.reset();

    if (textMoves_) {
        // Moved by someone else meanwhile: this desktop may move windows after all (a window floated).
        if (show == WindowShow::Normal && seen && *seen != standing) {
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
