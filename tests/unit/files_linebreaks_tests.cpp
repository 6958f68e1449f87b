#include <gtest/gtest.h>

#include "TestHex.hpp"

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/TextBuilder.hpp"

using namespace kestrane;
using namespace std::string_literals;

namespace {

// The text built from `in` given in pieces that end at `cuts` (positions into `in`).
TextBuffer Build(const CharUnits& units, const std::string& in, const std::vector<std::size_t>& cuts,
                 std::size_t limit = TextBuffer::kMaxSize)
{
    TextBuilder builder(units, in.size(), limit);
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        builder.Append(std::string_view(in).substr(from, cut - from));
        from = cut;
    }
    builder.Append(std::string_view(in).substr(from));
    return std::move(builder).Finish();
}

std::vector<std::size_t> Starts(const TextBuffer& b)
{
    std::vector<std::size_t> out;
    for (std::size_t p = 0; p < b.Paragraphs(); ++p)
        out.push_back(b.ParagraphStart(p));
    return out;
}

// The rule byte by byte: a lead byte takes the next byte with it, every other CR LF, CR or LF is
// a break written CR LF, and the text ends at the first zero byte.
std::string Reference(const std::string& in, const LeadByteTable& leads)
{
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        const unsigned char b = static_cast<unsigned char>(in[i]);
        if (leads.IsLeadByte(b)) {
            out += in[i++];
            if (i < in.size())
                out += in[i++];
        } else if (b == '\n' || b == '\r') {
            out += "\r\n";
            i += b == '\r' && i + 1 < in.size() && in[i + 1] == '\n' ? 2 : 1;
        } else {
            out += in[i++];
        }
    }
    return out.substr(0, out.find('\0'));
}

}  // namespace

// Each input gives its text however it is cut into pieces: whole, at every single position, and
// byte by byte; the paragraphs are those a text area finds in the result.
TEST(TextBuilder, TableOfInputs)
{
    const CharUnits none = CharUnits::ForCharset("UTF-8");
    const CharUnits cp932 = CharUnits::ForCharset("SHIFT_JIS");
    const struct {
        const char* what;
        const CharUnits& units;
        std::string in, out;
    } rows[] = {
        {"empty", none, "", ""},
        {"CR LF stays", none, "a\r\nb", "a\r\nb"},
        {"lone LF", none, "a\nb", "a\r\nb"},
        {"lone CR", none, "a\rb", "a\r\nb"},
        {"LF CR is two breaks", none, "a\n\rb", "a\r\n\r\nb"},
        {"CR CR LF is two breaks", none, "a\r\r\nb", "a\r\n\r\nb"},
        {"ends in a lone CR", none, "a\r", "a\r\n"},
        {"ends in a lone LF", none, "a\n", "a\r\n"},
        {"only breaks", none, "\n\r\n\r", "\r\n\r\n\r\n"},
        {"only CR LF breaks unchanged", none, "one\r\ntwo\r\n\r\nthree", "one\r\ntwo\r\n\r\nthree"},
        {"a zero byte ends the text", none, "a\nb\0c\nd"s, "a\r\nb"},
        {"a zero byte first", none, "\0abc"s, ""},
        {"a lone CR before a zero byte", none, "a\r\0\n"s, "a\r\n"},
        {"no lead bytes: 0x81 0x0A is a byte and a break", none, "\x81\n", "\x81\r\n"},
        {"UTF-8 text", none, "\xE6\x97\xA5\n\xE6\x9C\xAC", "\xE6\x97\xA5\r\n\xE6\x9C\xAC"},
        {"CP932: 0x5C and 0x7E alone", cp932, "\\\n~\r", "\\\r\n~\r\n"},
        {"CP932: 0x81 0x60", cp932, "\x81\x60\n", "\x81\x60\r\n"},
        {"CP932: 0x83 0x5C", cp932, "\x83\x5C\n", "\x83\x5C\r\n"},
        {"CP932: 0x80 is not a lead byte", cp932, "\x80\n", "\x80\r\n"},
        {"CP932: 0xA0 is not a lead byte", cp932, "\xA0\n", "\xA0\r\n"},
        {"CP932: 0xFD-0xFF are not lead bytes", cp932, "\xFD\n\xFE\r\xFF\n", "\xFD\r\n\xFE\r\n\xFF\r\n"},
        {"CP932: 0xFC is a lead byte", cp932, "\xFC\n", "\xFC\n"},
        {"CP932: a lead byte at the end", cp932, "a\n\x82", "a\r\n\x82"},
        {"CP932: 0x81 0x0A is one character", cp932, "\x81\nb", "\x81\nb"},
        {"CP932: 0x81 0x0D is one character", cp932, "\x81\rb", "\x81\rb"},
        {"CP932: 0x82 0x0A is one character", cp932, "\x82\nb", "\x82\nb"},
        {"CP932: 0x81 0x0D then LF is a break", cp932, "\x81\r\n", "\x81\r\r\n"},
        {"CP932: the trail byte is a lead-range byte", cp932, "\x81\x81\n", "\x81\x81\r\n"},
        {"CP932: three lead-range bytes pair the LF", cp932, "\x81\x81\x81\n", "\x81\x81\x81\n"},
        {"CP932: pairs restart after a plain byte", cp932, "\x81\x81" "a\x81\n\n", "\x81\x81" "a\x81\n\r\n"},
        {"CP932: Japanese lines", cp932, "\x93\xFA\x96\x7B\n\x8C\xEA\r\n", "\x93\xFA\x96\x7B\r\n\x8C\xEA\r\n"},
        {"CP932: a zero byte as a trail ends the text", cp932, "\x81\0\n"s, "\x81"},
    };
    for (const auto& r : rows) {
        TextBuffer expected(r.units);
        expected.Assign(r.out);
        std::vector<std::vector<std::size_t>> splits{{}};
        for (std::size_t cut = 1; cut < r.in.size(); ++cut)
            splits.push_back({cut});
        splits.emplace_back();
        for (std::size_t cut = 1; cut < r.in.size(); ++cut)
            splits.back().push_back(cut);
        for (const auto& cuts : splits) {
            const TextBuffer built = Build(r.units, r.in, cuts);
            const std::string where = std::string(r.what) + ", " + std::to_string(cuts.size()) + " cuts from " +
                                      (cuts.empty() ? "none" : std::to_string(cuts[0]));
            ASSERT_EQ(Hex(built.Bytes()), Hex(r.out)) << where;
            ASSERT_EQ(Starts(built), Starts(expected)) << where;
        }
    }
}

// Random documents dense in breaks, lead bytes and zero bytes, in random pieces, against the rule
// applied byte by byte; large enough that pieces also split where the builder's own pieces end.
TEST(TextBuilder, RandomDocumentsInRandomPieces)
{
    static const std::string parts[] = {"\r", "\n", "\r\n", "a", "\x82", "\x82\xA0", "\x81\r", "\xE0\n",
                                        "\x80", "\xFC", "\xE3\x81\x82", "line of text ", "\0"s};
    std::mt19937 rng(5);
    for (const char* charset : {"SHIFT_JIS", "UTF-8", "ISO-8859-1"}) {
        const CharUnits units = CharUnits::ForCharset(charset);
        for (int round = 0; round < 300; ++round) {
            const std::size_t size = round % 20 == 10 ? 700'000 : round;
            std::uniform_int_distribution<std::size_t> pick(0, std::size(parts) - (round % 3 == 0 ? 1 : 2));
            std::string in;
            while (in.size() < size)
                in += parts[pick(rng)];
            std::vector<std::size_t> cuts;
            for (std::size_t at = 0; at < in.size();) {
                at += std::uniform_int_distribution<std::size_t>(1, round % 2 ? 5 : 300'000)(rng);
                if (at < in.size())
                    cuts.push_back(at);
            }
            TextBuffer built = Build(units, in, cuts);
            std::string out = Reference(in, units.LeadBytes());
            TextBuffer expected(units);
            expected.Assign(out);
            ASSERT_EQ(built.Bytes(), out) << charset << " round " << round;
            ASSERT_EQ(Starts(built), Starts(expected)) << charset << " round " << round;
            // The built text edits as any other.
            const std::size_t at = out.size() / 3;
            built.Replace(at, std::min<std::size_t>(2, out.size() - at), "\r\n\x82");
            out.replace(at, std::min<std::size_t>(2, out.size() - at), "\r\n\x82");
            expected.Assign(out);
            ASSERT_EQ(built.Bytes(), out) << charset << " round " << round;
            ASSERT_EQ(Starts(built), Starts(expected)) << charset << " round " << round;
        }
    }
}

// A text past the limit is refused, however it gets there: with its own bytes, with the CRs that
// lone LFs take, or with the LF of a CR at the very end. A zero byte that ends it in time lets it in.
TEST(TextBuilder, RefusesATextPastTheLimit)
{
    const CharUnits units = CharUnits::ForCharset("UTF-8");
    const struct {
        const char* what;
        std::string in;
        bool refused;
    } rows[] = {
        {"at the limit", std::string(10, 'a'), false},
        {"a byte past it", std::string(11, 'a'), true},
        {"lone LFs take it past", "aaaaa\n\n\n", true},
        {"a final CR takes it past", std::string(9, 'a') + "\r", true},
        {"CR LF at the limit", std::string(8, 'a') + "\r\n", false},
        {"cut by a zero byte in time", std::string(5, 'a') + "\0"s + std::string(20, 'a'), false},
    };
    for (const auto& r : rows) {
        for (std::size_t piece : {std::size_t{1}, r.in.size()}) {
            std::vector<std::size_t> cuts;
            for (std::size_t at = piece; at < r.in.size(); at += piece)
                cuts.push_back(at);
            bool refused = false;
            try {
                Build(units, r.in, cuts, 10);
            } catch (const std::length_error&) {
                refused = true;
            }
            EXPECT_EQ(refused, r.refused) << r.what << ", pieces of " << piece;
        }
    }
}
