#pragma once
#include <cstdint>
#include <optional>

namespace kestrane {

// Pixels a window stands displaced for one calibrated reading: floor(sqrt(4*|r|)), never negative.
int32_t ComputeDisplacement(int32_t reading);

struct StabiliserState {
    int32_t left;
    int32_t top;
    int32_t appliedHorizontal;
    int32_t appliedVertical;
};

// One tick: the second-axis reading drives the horizontal, the first-axis reading the vertical.
// Only the change of displacement since the last tick moves the window, so a user's move stays.
StabiliserState StepStabiliser(int32_t left, int32_t top, int32_t firstAxisReading, int32_t secondAxisReading,
                               int32_t appliedHorizontal, int32_t appliedVertical);

// A pair of pixels: a place on the screen (outer frame's top-left) or a displacement.
struct Pixels {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const Pixels&, const Pixels&) = default;
};

enum class WindowShow { Normal, Minimized, Maximized };  // full-screen counts as maximized

// What the stabiliser does with a real desktop, tick by tick, beyond the arithmetic:
// - A maximized window is not moved: its displacement waits, and once the desktop has put the window
//   back at its normal place (it stands still for a tick) the window is moved by what changed meanwhile.
//   A minimised one is moved as ever: the layer keeps that as the place it is restored to.
// - The displacement counted is the one the desktop made. A tick asks its move; the next tick sees where
//   the window stands: at the place asked, the move was made; still at the place it was moved from, the
//   desktop refused it; back there within kPutBackTicks ticks after it was made, the desktop undid it;
//   between the two, the desktop constrained it; anywhere else, someone else (the user dragging it, the
//   desktop placing it) moved it, and that move is kept.
// - After kRefusedTicks ticks whose moves were refused or undone, with a growing displacement among
//   them and no move made in between, the desktop is taken not to move windows: the window is left
//   alone and the text inside it carries the rest of the displacement. Should the window then be moved
//   by someone else (the user, a desktop that floats it), moving the window is tried again.
class WindowStabiliser {
public:
    static constexpr int kRefusedTicks = 3;
    static constexpr int kPutBackTicks = 10;

    // One tick: where the window stands now, how it shows, the displacement this tick wants (H, V).
    // Returns where to move the window, or nothing when it stays.
    std::optional<Pixels> Tick(Pixels standing, WindowShow show, Pixels wanted);

    // The displacement the window carries, as far as the desktop made it.
    Pixels Applied() const { return applied_; }
    // The displacement the text carries inside the window: zero unless the desktop refuses moves.
    Pixels TextOffset() const { return text_; }
    bool TextMoves() const { return textMoves_; }

private:
    void Judge(Pixels standing);

    Pixels applied_;
    Pixels text_;
    // The move the last tick asked: from where, to where.
    std::optional<Pixels> askedFrom_, askedTo_;
    // The last move made, from where to where, while the desktop may still undo it.
    std::optional<Pixels> madeFrom_, madeTo_;
    int madeTicks_ = 0;
    int refused_ = 0;
    bool textMoves_ = false;
    Pixels parked_;  // where the window stood when the text took over
    bool held_ = false;  // a maximized window's displacement waits
    std::optional<Pixels> lastSeen_;
};

}  // namespace kestrane
