#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/TextBuffer.hpp"
#include "layer/Forms.hpp"

namespace kestrane {

class TMemo;

// The text area's lines. For a memo they are its whole text in one piece: loading and saving
// never split it into lines.
class TStrings {
public:
    explicit TStrings(TMemo& memo) : memo_(memo) {}

    std::string Text() const;
    void SetText(std::string_view text);

    // Reads a document: its line breaks made CR LF, the text replaced only if it differs.
    void LoadFromFile(const std::string& fileName);
    // Writes the text's bytes exactly; an existing file is replaced only after a complete write.
    void SaveToFile(const std::string& fileName);

    // Suspend and resume redrawing; EndUpdate repaints once.
    void BeginUpdate();
    void EndUpdate();

private:
    TMemo& memo_;
};

// A multi-line text area. Its text is a byte string in the code page with CR LF line breaks;
// bytes that do not decode are kept and shown as marks.
class TMemo : public TDescribedComponent {
public:
    // The largest text the area takes, in bytes.
    static constexpr std::size_t kCapacity = 0x7FFFFFFE;

    TMemo(TComponent* AOwner, TForm* parent);
    ~TMemo() override;

    TStrings* Lines() { return &lines_; }

    std::size_t GetTextLen() const;
    std::string GetText() const;
    // Replaces the whole text in one step up to its first zero byte; false when refused.
    bool SetTextBuf(std::string_view text);
    // Puts a loaded text in place of the whole text in one step, unless it holds the same bytes:
    // then nothing changes, caret, selection and scroll position included.
    void LoadText(TextBuffer&& text);

    const char* ClassName() const override { return "TMemo"; }

    // Filling the parent window's client area instead of standing at stored bounds.
    void SetAlignClient(bool fill);
    const TFontDesign& Font() const { return font_; }
    // Heights are scaled for the screen as the owning form's layout is.
    void SetFont(const TFontDesign& font);
    void SetScrollBars(TScrollStyle style);
    // Displaces the text inside the area by (x, y) pixels, as a picture is moved: what is painted, the
    // caret, where the pointer lands and what accessibility reports all follow; scrolling does not.
    void SetTextOffset(int32_t x, int32_t y);

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    friend class TStrings;
    std::unique_ptr<Impl> impl_;
    TFontDesign font_;
    TStrings lines_{*this};
};

}  // namespace kestrane
