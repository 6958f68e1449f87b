#include <stdexcept>

#include "core/TextBuilder.hpp"
#include "layer/CodePage.hpp"
#include "layer/DocumentFile.hpp"
#include "layer/StdCtrls.hpp"

namespace kestrane {

namespace {

// The document's text, read a piece at a time straight into the storage the text area will keep.
TextBuffer ReadText(os::DocumentReader& file)
{
    try {
        TextBuilder text(CharUnits::ForCharset(os::CodePageName()), file.Size(), TMemo::kCapacity);
        while (text.Wants()) {
            const std::size_t n = file.Read(text.Space());
            if (n == 0)
                break;
            text.Commit(n);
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
