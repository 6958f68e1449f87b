/*
 * Tests the core's pure parts, mostly through tables of rows whose `what` text is named on
 * failure. Readings are turned into displacements, and the stabiliser takes one step from the
 * position it is given. WindowStabiliser runs tick by tick against FakeDesktop, a desktop that
 * moves, refuses, clamps or puts back the window it is asked to move, and whose user may drag,
 * maximize or restore it. The remaining tests cover decoding a sensor record, the trailing dot of
 * error texts, access keys chosen per menu level, and path splitting that steps by the characters
 * of a code page.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "core/AccessKeys.hpp"
#include "core/CodePage.hpp"
#include "core/ErrorText.hpp"
#include "core/PathParts.hpp"
#include "core/SensorRecord.hpp"
#include "core/Stabiliser.hpp"

using namespace kestrane;

// The displacement is the integer square root of four times the reading's magnitude. For example,
// 25 gives √100 = 10, 1 gives √4 = 2, and 7 gives 5, because 25 ≤ 28 < 36; a negative reading
// gives the same as its magnitude.
TEST(ComputeDisplacement, TableOfReadings)
{
    const struct {
        int32_t reading, displacement;
    } rows[] = {{0, 0},  {1, 2},   {2, 2},    {3, 3},  {4, 4},  {5, 4},  {7, 5},
                {25, 10}, {100, 20}, {65535, 511}, {-1, 2}, {-2, 2}, {-25, 10}, {-65535, 511}};
    for (const auto& r : rows)
        EXPECT_EQ(ComputeDisplacement(r.reading), r.displacement) << "reading " << r.reading;
}

// For every reading, this checks d² ≤ 4|r| < (d+1)² in 64 bits. The end of the range is 65535,
// which gives 511 because 511² = 261121 ≤ 262140 < 262144 = 512².
TEST(ComputeDisplacement, IsTheIntegerRootOfFourTimesTheMagnitudeOverTheWholeRange)
{
    for (int32_t r = -65535; r <= 65535; ++r) {
        const int64_t d = ComputeDisplacement(r);
        const int64_t m = 4 * static_cast<int64_t>(r < 0 ? -r : r);
        ASSERT_TRUE(d * d <= m && (d + 1) * (d + 1) > m) << "reading " << r;
    }
}

// The first reading moves the top edge and the second moves the left edge, each by the change from
// the displacement already applied. In the first row, 25 gives 10, so top goes from 200 to 210,
// and 4 gives 4, so left goes from 100 to 104. In the next row, -4 still gives 4, so left stays,
// and 0 takes top back by 10.
TEST(StepStabiliser, TicksInOrder)
{
    // Each row is one tick, fed the previous row's result: first tick, next tick, return to rest.
    struct Row {
        const char* what;
        int32_t first, second;
        StabiliserState expected;
    };
    const Row rows[] = {
        {"first tick moves by the first displacement", 25, 4, {104, 210, 4, 10}},
        {"same horizontal displacement from -4, vertical back to 0", 0, -4, {104, 200, 4, 0}},
        {"both readings at rest bring the window back", 0, 0, {100, 200, 0, 0}},
        {"first axis alone moves only the top edge", 100, 0, {100, 220, 0, 20}},
        {"second axis alone moves only the left edge", 0, 100, {120, 200, 20, 0}},
    };
    StabiliserState s{100, 200, 0, 0};
    for (const auto& r : rows) {
        // The displacements returned last tick are passed back in, so each step moves only by
        // their change.
        s = StepStabiliser(s.left, s.top, r.first, r.second, s.appliedHorizontal, s.appliedVertical);
        EXPECT_EQ(s.left, r.expected.left) << r.what;
        EXPECT_EQ(s.top, r.expected.top) << r.what;
        EXPECT_EQ(s.appliedHorizontal, r.expected.appliedHorizontal) << r.what;
        EXPECT_EQ(s.appliedVertical, r.expected.appliedVertical) << r.what;
    }
}

// After the first step the window stands at 104,210 with 4,10 applied. A move of 50 made in
// between is kept: the same readings give no change, so left stays at 154.
TEST(StepStabiliser, KeepsAMoveMadeBetweenTicks)
{
    StabiliserState s = StepStabiliser(100, 200, 25, 4, 0, 0);
    s = StepStabiliser(s.left + 50, s.top, 25, 4, s.appliedHorizontal, s.appliedVertical);
    EXPECT_EQ(s.left, 154);
    EXPECT_EQ(s.top, 210);
}

namespace {

// A desktop as the stabiliser meets it: it takes an asked move whole, refuses it, or keeps the window's
// left edge on the screen; its user may drag, maximize and restore the window.
struct FakeDesktop {
    // PutsBack moves the window, shows it there for a tick, then puts it back where it stood.
    enum Policy { Moves, Refuses, KeepsOnScreen, PutsBack } policy = Moves;
    // The window's place; it starts at the place the stabiliser tables start from.
    Pixels at{100, 200};
    WindowShow show = WindowShow::Normal;
    Pixels normalPlace{};  // where a maximized window goes back to
    // Where a PutsBack desktop returns the window, held from the first of a run of asks.
    std::optional<Pixels> putBack;
    // Settle calls since the last ask; the second one puts the window back.
    int shown = 0;

    // Shows a put-back window at the asked place for one tick. On the second Settle after the last
    // Ask it returns to putBack. A new Ask in between sets the count back to zero.
    void Settle()
    {
        if (putBack && ++shown > 1) {
            at = *putBack;
            putBack.reset();
        }
    }

    void Ask(Pixels to)
    {
        if (show == WindowShow::Maximized)
            return;  // no tick may ask this
        if (policy == PutsBack) {
            // value_or keeps the place from before the first ask, so repeated asks still return
            // the window to its original place.
            putBack = putBack.value_or(at);
            shown = 0;
        }
        // Refuses leaves the window where it stands. KeepsOnScreen clamps only x, so an ask for -8
        // puts the left edge at 0.
        if (policy == Moves || policy == PutsBack)
            at = to;
        else if (policy == KeepsOnScreen)
            at = {std::max(0, to.x), to.y};
    }
};

// One tick against the desktop: the stabiliser looks, then its move (if any) reaches the desktop.
void TickOn(WindowStabiliser& s, FakeDesktop& d, Pixels wanted, bool* asked = nullptr)
{
    // Settle runs before the stabiliser looks, so a window that was put back is seen at the start
    // of the tick.
    d.Settle();
    // Tick gives a place to ask for, or nothing when no move is wanted; only that place reaches
    // the desktop.
    const std::optional<Pixels> to = s.Tick(d.at, d.show, wanted);
    if (asked)
        *asked = to.has_value();
    if (to)
        d.Ask(*to);
}

struct TickRow {
    const char* what;
    std::function<void(FakeDesktop&)> meanwhile;  // what happens before the tick, if anything
    Pixels wanted;
    Pixels at;       // where the window stands after the tick
    Pixels applied;  // the displacement counted
    Pixels text;     // the text's displacement
};

// The desktop is taken by value, and one stabiliser lives through all rows. After each tick the
// row's place, applied displacement and text offset are checked.
void RunTicks(FakeDesktop d, const std::vector<TickRow>& rows)
{
    WindowStabiliser s;
    for (const TickRow& r : rows) {
        if (r.meanwhile)
            r.meanwhile(d);
        TickOn(s, d, r.wanted);
        EXPECT_EQ(d.at, r.at) << r.what << ": at " << d.at.x << "," << d.at.y;
        EXPECT_EQ(s.Applied(), r.applied) << r.what << ": applied " << s.Applied().x << "," << s.Applied().y;
        EXPECT_EQ(s.TextOffset(), r.text) << r.what << ": text " << s.TextOffset().x << "," << s.TextOffset().y;
    }
}

auto Drag(Pixels to) { return [to](FakeDesktop& d) { d.at = to; }; }
auto Set(FakeDesktop::Policy p) { return [p](FakeDesktop& d) { d.policy = p; }; }
// Maximize stores the normal place and puts the window at 0,0; Restore returns it to that place,
// as a desktop does.
auto Maximize()
{
    return [](FakeDesktop& d) {
        d.normalPlace = d.at;
        d.show = WindowShow::Maximized;
        d.at = {0, 0};
    };
}
auto Restore()
{
    return [](FakeDesktop& d) {
        d.show = WindowShow::Normal;
        d.at = d.normalPlace;
    };
}

}  // namespace

TEST(WindowStabiliser, OnADesktopThatMovesWindows)
{
    // Wanted 4,10 moves 100,200 to 104,210, and 6,10 then moves it by 2 to 106. After the drag to
    // 300,300 the wanted value is unchanged, so nothing is asked. At rest the window moves back by
    // 6,10 to 294,290.
    RunTicks({}, {
        {"the first tick moves by the displacement", {}, {4, 10}, {104, 210}, {4, 10}, {}},
        {"the next by the change", {}, {6, 10}, {106, 210}, {6, 10}, {}},
        {"a user's move is kept", Drag({300, 300}), {6, 10}, {300, 300}, {6, 10}, {}},
        {"back at rest from the user's place", {}, {0, 0}, {294, 290}, {0, 0}, {}},
        {"many unchanged ticks never move the text", {}, {0, 0}, {294, 290}, {0, 0}, {}},
    });
}

TEST(WindowStabiliser, AMaximizedWindowStaysAndItsDisplacementWaitsForTheRestore)
{
    // While the window is maximized, no move is asked and 4,10 stays applied. The restore returns
    // it to 104,210, and the next tick at rest moves it by -4,-10 to 100,200. A minimised window
    // is moved as usual.
    RunTicks({}, {
        {"displaced", {}, {4, 10}, {104, 210}, {4, 10}, {}},
        {"maximized: not moved", Maximize(), {20, 30}, {0, 0}, {4, 10}, {}},
        {"still maximized, at rest", {}, {0, 0}, {0, 0}, {4, 10}, {}},
        {"restored: the desktop puts it back, it is not moved yet", Restore(), {0, 0}, {104, 210}, {4, 10}, {}},
        {"standing still: moved by the change since", {}, {0, 0}, {100, 200}, {0, 0}, {}},
        {"a tilt then moves it as before", {}, {4, 0}, {104, 200}, {4, 0}, {}},
        {"minimised: moved as ever, the place kept for its restore", [](FakeDesktop& d) {
             d.show = WindowShow::Minimized;
         }, {9, 9}, {109, 209}, {9, 9}, {}},
        {"still minimised", {}, {0, 0}, {100, 200}, {0, 0}, {}},
    });
}

TEST(WindowStabiliser, TheDisplacementCountedIsTheOneTheDesktopMade)
{
    FakeDesktop d;
    d.at = {3, 200};
    // The window starts at x = 3, so at rest an ask for 2 - 10 = -8 is clamped to 0. On the next
    // tick the stabiliser sees only 2 of the 10 made and still counts 8, so a tilt of 8 asks
    // nothing. Later, at the edge, asks for 0 do not move the window, and the stabiliser takes
    // that as refusal, yet the text offset stays 0.
    RunTicks(d, {
        {"a tilt right is made", {}, {10, 0}, {13, 200}, {10, 0}, {}},
        {"dragged near the edge", Drag({2, 200}), {10, 0}, {2, 200}, {10, 0}, {}},
        {"at rest: asked to -8, kept at 0", Set(FakeDesktop::KeepsOnScreen), {0, 0}, {0, 200}, {0, 0}, {}},
        {"judged: 2 of 10 made, 8 still carried: a tilt of 8 asks nothing", {}, {8, 0}, {0, 200}, {8, 0}, {}},
        {"a tilt of 10 moves it by the change", {}, {10, 0}, {2, 200}, {10, 0}, {}},
        {"dragged near the edge", Drag({3, 200}), {10, 0}, {3, 200}, {10, 0}, {}},
        {"at rest: asked to -7, kept at 0", {}, {0, 0}, {0, 200}, {0, 0}, {}},
        {"asked again: refused", {}, {0, 0}, {0, 200}, {0, 0}, {}},
        {"and again", {}, {0, 0}, {0, 200}, {0, 0}, {}},
        {"a way back refused at the edge never moves the text", {}, {0, 0}, {0, 200}, {0, 0}, {}},
        {"7 still carried: a tilt of 7 asks nothing", {}, {7, 0}, {0, 200}, {7, 0}, {}},
        {"a tilt moves it from the edge", {}, {15, 0}, {8, 200}, {15, 0}, {}},
    });
}

TEST(WindowStabiliser, WhereTheDesktopRefusesMovesTheTextMoves)
{
    FakeDesktop d;
    d.policy = FakeDesktop::Refuses;
    // Each ask is refused. Once refusals have been judged over three ticks, applied drops to 0 and
    // the text offset carries the whole displacement, 6,12. From then on the text follows the
    // wanted value even while the window is maximized.
    RunTicks(d, {
        {"asked, refused", {}, {4, 10}, {100, 200}, {4, 10}, {}},
        {"judged refused, asked again", {}, {5, 10}, {100, 200}, {5, 10}, {}},
        {"refused twice", {}, {6, 10}, {100, 200}, {6, 10}, {}},
        {"refused three times: the text carries it", {}, {6, 12}, {100, 200}, {0, 0}, {6, 12}},
        {"the text follows the sensor", {}, {2, 3}, {100, 200}, {0, 0}, {2, 3}},
        {"maximized, the text still follows", Maximize(), {1, 1}, {0, 0}, {0, 0}, {1, 1}},
        {"at rest", {}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    });
}

TEST(WindowStabiliser, AMoveTheDesktopUndoesIsNotCountedAndTheTextMoves)
{
    FakeDesktop d;
    d.policy = FakeDesktop::PutsBack;
    WindowStabiliser s;
    // The desktop shows each move for one tick and then undoes it, so the stabiliser ends up
    // moving the text by 10,20 and counts nothing applied. At rest the window is still at its
    // first place.
    for (int tick = 0; tick < 12; ++tick)
        TickOn(s, d, {10, 20});
    EXPECT_TRUE(s.TextMoves());
    EXPECT_EQ(s.TextOffset(), (Pixels{10, 20}));
    EXPECT_EQ(s.Applied(), (Pixels{0, 0}));
    for (int tick = 0; tick < 3; ++tick)
        TickOn(s, d, {0, 0});
    EXPECT_EQ(d.at, (Pixels{100, 200})) << "never moved away for good";
    EXPECT_EQ(s.TextOffset(), (Pixels{0, 0}));
}

TEST(WindowStabiliser, ATiledWindowThatIsFloatedStandsWhereTheDesktopPutsIt)
{
    FakeDesktop d;
    d.policy = FakeDesktop::Refuses;
    // Three refusals hand the displacement to the text. When the window is floated to 500,400 and
    // moves are taken again, the window is moved by 45,23 to 545,423 and the text offset returns
    // to 0. At rest it goes back to 500,400, where the desktop floated it.
    RunTicks(d, {
        {"tiled: refused", {}, {30, 20}, {100, 200}, {30, 20}, {}},
        {"", {}, {40, 25}, {100, 200}, {40, 25}, {}},
        {"", {}, {45, 23}, {100, 200}, {45, 23}, {}},
        {"the text moves", {}, {45, 23}, {100, 200}, {0, 0}, {45, 23}},
        {"floated at 500,400: the window is moved again", [](FakeDesktop& d) {
             d.policy = FakeDesktop::Moves;
             d.at = {500, 400};
         }, {45, 23}, {545, 423}, {45, 23}, {0, 0}},
        {"at rest it stands where the desktop floated it", {}, {0, 0}, {500, 400}, {0, 0}, {0, 0}},
    });
}

TEST(WindowStabiliser, AMoveRefusedNowAndThenDoesNotMoveTheText)
{
    FakeDesktop d;
    WindowStabiliser s;
    TickOn(s, d, {4, 4});
    // Two ticks out of every three refuse and the wanted value alternates between 4 and 5. The
    // occasional move that is taken keeps the text from taking over, and two ticks at rest then
    // bring the window back to 100,200.
    for (int i = 0; i < 20; ++i) {
        d.policy = i % 3 == 2 ? FakeDesktop::Moves : FakeDesktop::Refuses;
        TickOn(s, d, {4 + (i % 2), 4});
    }
    EXPECT_FALSE(s.TextMoves());
    d.policy = FakeDesktop::Moves;
    TickOn(s, d, {0, 0});
    TickOn(s, d, {0, 0});
    EXPECT_EQ(d.at, (Pixels{100, 200})) << "back where it started";
}

TEST(SensorRecord, ReadsUnsignedLittleEndianAxes)
{
    // Bytes 4 and 5 form the first axis and bytes 6 and 7 the second, each little-endian and
    // unsigned, so FF FF reads 65535 rather than -1.
    const unsigned char bytes[SensorRecord::kSize] = {0, 0, 0, 0, 0xFF, 0xFF, 0x34, 0x12};
    const SensorRecord r(bytes);
    EXPECT_EQ(r.FirstAxis(), 65535);
    EXPECT_EQ(r.SecondAxis(), 0x1234);
}

// The rows show a dot is added after a last character above '.', such as letters or '/'. Nothing
// is added after one at or below it: '-', ')', a space, a line break or the dot itself. An empty
// text stays empty. A two-byte character is judged whole, so 0x81 0x21 gets a dot although its
// trail byte is '!'. In "\x81\x81!", the second 0x81 is the trail byte, so '!' stands alone and
// gets none.
TEST(ErrorBoxText, AppendsADotByTheLastCharacter)
{
    const auto sjis = LeadByteTable::ForCharset("SHIFT_JIS");
    const auto utf8 = LeadByteTable::ForCharset("UTF-8");
    const struct {
        const char* what;
        std::string message;
        const LeadByteTable& cp;
        std::string shown;
    } rows[] = {
        {"three letters", "abc", utf8, "abc."},
        {"ends in a dot", "abc.", utf8, "abc."},
        {"closing parenthesis", "abc)", utf8, "abc)"},
        {"space", "abc ", utf8, "abc "},
        {"line break", "abc\n", utf8, "abc\n"},
        {"hyphen, just below the dot", "a-", utf8, "a-"},
        {"slash, just above the dot", "a/", utf8, "a/."},
        {"empty", "", utf8, ""},
        {"UTF-8 multibyte ending", "\xE3\x81\x9B\xE3\x82\x93", utf8, "\xE3\x81\x9B\xE3\x82\x93."},
        {"single-byte katakana", "\xB1", sjis, "\xB1."},
        {"two-byte character whose trail byte is below the dot", "x\x81\x21", sjis, "x\x81\x21."},
        {"ideographic full stop", "\x81\x42", sjis, "\x81\x42."},
        {"a lead byte as trail byte of the one before", "\x81\x81!", sjis, "\x81\x81!"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ErrorBoxText(r.message, r.cp), r.shown) << r.what;
}

// Each caption in a list gets an ampersand before its first letter that no earlier caption has
// taken, compared without case. An explicit "&" is kept and its letter taken, "&&" is a literal,
// and a caption with no free letter gets no key. Under Shift-JIS, trail bytes are never letters.
// Under an empty table, 0x41 is an 'A'.
TEST(AccessKeys, FirstFreeLetterPerLevel)
{
    const struct {
        const char* what;
        std::vector<std::string> captions, shown;
    } rows[] = {
        {"the menu bar", {"File"}, {"&File"}},
        {"the file menu", {"Open", "Save", "Quit"}, {"&Open", "&Save", "&Quit"}},
        {"a taken first letter moves to the next", {"Save", "Select", "Sort"}, {"&Save", "S&elect", "S&ort"}},
        {"case does not matter", {"save", "Seal"}, {"&save", "S&eal"}},
        {"an explicit key is kept and taken", {"Open", "&Other"}, {"O&pen", "&Other"}},
        {"no free letter, no key", {"ab", "ba", "b"}, {"&ab", "&ba", "b"}},
        {"a literal ampersand is not a key", {"R&&D"}, {"&R&&D"}},
        // "ソ" is 0x83 0x5C and "ア" 0x83 0x41: their second bytes are a backslash and an "A".
        {"no key inside a two-byte character", {"\x83\x41x", "\x83\x5C"}, {"\x83\x41&x", "\x83\x5C"}},
    };
    const LeadByteTable sjis = LeadByteTable::ForCharset("SHIFT_JIS");
    for (const auto& r : rows)
        EXPECT_EQ(WithAccessKeys(r.captions, sjis), r.shown) << r.what;
    EXPECT_EQ(WithAccessKeys({"\x83\x41"}, LeadByteTable{}), (std::vector<std::string>{"\x83&\x41"}))
        << "a single-byte code page: every byte is a character";
}

// Shift-JIS characters whose second byte is 0x5C, the byte of a backslash.
#define HYO "\x95\x5C"  // 表
#define SO "\x83\x5C"   // ソ
#define NOU "\x94\x5C"  // 能
#define JU "\x8F\x5C"   // 十

// The folder part runs through the last separator, which may be a backslash or a slash, and after
// a bare drive "C:" through the colon; the name part is the rest. The path is stepped character by
// character, so a trail byte of 0x5C is not a separator. A lead byte at the end stands alone. A
// lead byte read as the trail byte of the one before leaves the next backslash a separator.
TEST(PathParts, StepByCharactersOfTheCodePage)
{
    const LeadByteTable sjis = LeadByteTable::ForCharset("CP932");
    const LeadByteTable single = LeadByteTable::ForCharset("CP1252");
    const struct {
        const char* what;
        std::string path;
        const LeadByteTable& cp;
        std::string folder, name;
        bool endsWithSeparator;
    } rows[] = {
        {"last character 表", "C:\\dir\\" HYO, sjis, "C:\\dir\\", HYO, false},
        {"folder ending in ソ", "C:\\dir" SO "\\" HYO, sjis, "C:\\dir" SO "\\", HYO, false},
        {"relative, folder 能, name 十", NOU "\\" JU, sjis, NOU "\\", JU, false},
        {"with an extension", "C:\\" HYO ".txt", sjis, "C:\\", HYO ".txt", false},
        {"forward slashes", "C:/" SO "/" NOU, sjis, "C:/" SO "/", NOU, false},
        {"a bare name", HYO, sjis, "", HYO, false},
        {"a bare name of two", HYO JU, sjis, "", HYO JU, false},
        {"a folder: trailing separator after 表", "C:\\" HYO "\\", sjis, "C:\\" HYO "\\", "", true},
        {"a drive's root", "C:\\", sjis, "C:\\", "", true},
        {"a drive and a name", "C:" HYO, sjis, "C:", HYO, false},
        {"a share", "\\\\server\\share" SO "\\" JU, sjis, "\\\\server\\share" SO "\\", JU, false},
        {"a share's root", "\\\\server\\share\\", sjis, "\\\\server\\share\\", "", true},
        {"a lead byte ending the path stands alone", "C:\\a\\\x95", sjis, "C:\\a\\", "\x95", false},
        {"a lead byte as the trail byte of the one before", "a\\\x81\x95\\b", sjis, "a\\\x81\x95\\", "b", false},
        {"empty", "", sjis, "", "", false},
        {"a single-byte code page: 0x5C is a backslash", "C:\\dir\\\x95\\", single, "C:\\dir\\\x95\\", "",
         true},
        {"a single-byte code page, folder and name", "d\x83\\\x95", single, "d\x83\\", "\x95", false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(FolderPart(r.path, r.cp), r.folder) << r.what;
        EXPECT_EQ(NamePart(r.path, r.cp), r.name) << r.what;
        EXPECT_EQ(EndsWithSeparator(r.path, r.cp), r.endsWithSeparator) << r.what;
        const std::size_t separator = LastSeparator(r.path, r.cp);
        // LastSeparator is expected to be npos when the folder part is empty or ends at a drive
        // colon; otherwise it is the folder part's last index. For example, "C:\\dir\\" has size
        // 7, which gives 6.
        const std::size_t expected = r.folder.empty() || r.folder.back() == ':' ? std::string::npos : r.folder.size() - 1;
        EXPECT_EQ(separator, expected) << r.what;
    }
}
