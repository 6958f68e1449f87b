#include "core/PathParts.hpp"

namespace kestrane {

namespace {

// Offset of the last character of `path` that is one of the single-byte `marks`; npos when none is.
std::size_t LastOf(std::string_view path, std::string_view marks, const LeadByteTable& leadBytes)
{
    std::size_t last = std::string_view::npos;
    for (std::size_t i = 0; i < path.size(); i += leadBytes.CharLength(path, i))
        if (marks.find(path[i]) != std::string_view::npos)
            last = i;
    return last;
}

constexpr std::string_view kSeparators = "\\/";

}  // namespace

std::size_t LastSeparator(std::string_view path, const LeadByteTable& leadBytes)
{
    return LastOf(path, kSeparators, leadBytes);
}

bool EndsWithSeparator(std::string_view path, const LeadByteTable& leadBytes)
{
    // A separator is one byte, so the last one ends the path only when it is the last character.
    return !path.empty() && LastSeparator(path, leadBytes) == path.size() - 1;
}

std::string_view FolderPart(std::string_view path, const LeadByteTable& leadBytes)
{
    const std::size_t at = LastOf(path, "\\/:", leadBytes);
    return at == std::string_view::npos ? std::string_view{} : path.substr(0, at + 1);
}

std::string_view NamePart(std::string_view path, const LeadByteTable& leadBytes)
{
    return path.substr(FolderPart(path, leadBytes).size());
}

}  // namespace kestrane
