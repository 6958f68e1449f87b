#include <memory>
#include <stdexcept>

#include "core/TextBuilder.hpp"
#include "layer/CodePage.hpp"
#include "layer/DocumentFile.hpp"
#include "layer/StdCtrls.hpp"

namespace kestrane {

namespace {

// The pieces a document is read in: small enough to stay in the cache between being read and
// being copied into the text, so that the text's own memory is the only memory touched for it.
constexpr std::size_t kPiece = 256 * 1024;

// The document's text, read a piece at a time and built in one pass.
TextBuffer ReadText(os::DocumentReader& file)
{
    try {
        TextBuilder text(CharUnits::ForCharset(os::CodePageName()), file.Size(), TMemo::kCapacity);
        const auto piece = std::make_unique_for_overwrite<char[]>(kPiece);
        while (text.Wants()) {
            const std::size_t n = file.Read({piece.get(), kPiece});
            if (n == 0)
                break;
            text.Append({piece.get(), n});
        }
        return std::move(text).Finish();
    } catch (const std::length_error&) {
        throw EInvalidOperation(ProgramText(Msg::MemoTooLarge));
    }
}

}  // namespace

std::string TStrings::Text() const { return memo_.GetText(); }

void TStrings::SetText(std::string_view text)
{
    if (!memo_.SetTextBuf(text))
        throw EInvalidOperation(ProgramText(Msg::MemoTooLarge));
}

void TStrings::LoadFromFile(const std::string& fileName)
{
    os::DocumentReader file(fileName);
    BusyCursor busy;
    BeginUpdate();
    try {
        memo_.LoadText(ReadText(file));
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStrings::SaveToFile(const std::string& fileName)
{
    os::DocumentWriter file(fileName);
    BusyCursor busy;
    const std::string text = memo_.GetText();
    if (!text.empty())
        file.Write(text);
    file.Commit();
}

}  // namespace kestrane
