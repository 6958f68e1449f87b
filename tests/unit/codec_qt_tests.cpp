#include <gtest/gtest.h>

#include "TestHex.hpp"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>

#include <string>
#include <vector>

#include "layer/qt/TextView.hpp"

using kestrane::qt::TextView;

namespace {

void Key(TextView& view, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(&view, &press);
}

std::string Utf8(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Empty when equal, else where the strings part and what follows there, to keep failures short.
std::string FirstDifference(const std::string& got, const std::string& expected)
{
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    if (at == got.size() && at == expected.size())
        return {};
    return "at byte " + std::to_string(at) + ": " + Hex(got.substr(at, 8)) + "instead of " +
           Hex(expected.substr(at, 8));
}

// Short lines keep the layout quick.
void AppendLine(std::string& bytes, std::string_view line)
{
    bytes += line;
    bytes += "\r\n";
}

// Every single byte, then the given units, a few to a line.
std::string Sample(const std::vector<std::string>& units)
{
    std::string bytes;
    for (unsigned b = 1; b < 256; ++b)
        AppendLine(bytes, std::string(1, static_cast<char>(b)));
    for (std::size_t i = 0; i < units.size(); i += 16) {
        std::string line;
        for (std::size_t k = i; k < i + 16 && k < units.size(); ++k)
            line += units[k];
        AppendLine(bytes, line);
    }
    return bytes;
}

}  // namespace

// Every byte, decoded or shown as a mark, survives the text view that ships: typing beside it and
// undoing, copy and paste inside the program, and a paste of the copied text alone (as when the
// clipboard went through another program of this one's code page).
TEST(TextCodecInTextView, BytesComeBackThroughTypingUndoAndPaste)
{
    std::vector<std::string> cp932Pairs, codePoints;
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead)
        for (unsigned trail = 1; trail < 256; ++trail)
            if (lead <= 0x9F || lead >= 0xE0)
                cp932Pairs.push_back({static_cast<char>(lead), static_cast<char>(trail)});
    for (char32_t c = 1; c < 0x110000; c += c < 0x10000 ? 1 : 0x3F1)
        if (c < 0xD800 || c > 0xDFFF)
            codePoints.push_back(Utf8(c));
    codePoints.push_back("\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xE6\x97");
    const struct {
        const char* charset;
        std::string bytes;
    } rows[] = {
        {"SHIFT_JIS", Sample(cp932Pairs)},
        {"UTF-8", Sample(codePoints)},
        {"ISO-8859-1", Sample({})},
    };
    for (const auto& r : rows) {
        TextView view;
        view.SetCharset(r.charset);
        view.resize(400, 300);
        view.SetBytes(r.bytes);

        // Typed in the middle and at the end, some of it deleted, all of it undone.
        view.SetSelection(r.bytes.size() / 2, r.bytes.size() / 2);
        Key(view, 0, Qt::NoModifier, QStringLiteral("字"));
        Key(view, Qt::Key_Return);
        Key(view, Qt::Key_End, Qt::ControlModifier);
        for (int i = 0; i < 3; ++i)
            Key(view, Qt::Key_Left, Qt::ShiftModifier);
        Key(view, Qt::Key_Delete);
        ASSERT_NE(view.Bytes(), r.bytes);
        for (int i = 0; i < 2; ++i)
            Key(view, Qt::Key_Z, Qt::ControlModifier);
        ASSERT_EQ(FirstDifference(view.Bytes(), r.bytes), "") << r.charset << ": edit and undo";

        Key(view, Qt::Key_A, Qt::ControlModifier);
        Key(view, Qt::Key_C, Qt::ControlModifier);
        Key(view, Qt::Key_Delete);
        ASSERT_EQ(view.Size(), 0u);
        Key(view, Qt::Key_V, Qt::ControlModifier);
        ASSERT_EQ(FirstDifference(view.Bytes(), r.bytes), "") << r.charset << ": copy and paste";

        auto* textOnly = new QMimeData;
        textOnly->setText(QGuiApplication::clipboard()->mimeData()->text());
        QGuiApplication::clipboard()->setMimeData(textOnly);
        view.SetBytes("");
        Key(view, Qt::Key_V, Qt::ControlModifier);
        ASSERT_EQ(FirstDifference(view.Bytes(), r.bytes), "") << r.charset << ": the text pasted alone";
    }
}

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
