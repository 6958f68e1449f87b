#pragma once
// Private to the Qt backend: conversions between the program's byte strings and Qt's text.
#include <QString>
#include <optional>
#include <string>
#include <string_view>

#include "layer/TextCodec.hpp"

namespace kestrane::qt {

// Code-page bytes as Qt text; bytes that do not decode become marks and come back unchanged.
inline QString FromCodePage(std::string_view bytes)
{
    const std::u16string text = os::TextCodec::System().Decode(bytes);
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string ToCodePage(const QString& text)
{
    return os::TextCodec::System().Encode(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                              static_cast<std::size_t>(text.size())));
}

// A file name's bytes as Qt text on one line; every byte that is not a character of its own shows
// as its mark, so NameFromText gives the same bytes back.
inline QString NameToText(std::string_view bytes)
{
    const std::u16string text = os::TextCodec::System().DecodeName(bytes);
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Typed or shown text as a file name's bytes, every character as it stands (quotes and line breaks
// too); nothing when the code page has no bytes for some character.
inline std::optional<std::string> NameFromText(const QString& text)
{
    return os::TextCodec::System().EncodeName(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));
}

}  // namespace kestrane::qt
