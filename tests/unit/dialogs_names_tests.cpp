// What the file dialogs stand on: the folder listing, path reading, and file names kept as bytes.
#include <gtest/gtest.h>

#include "TestHex.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "layer/Directory.hpp"
#include "layer/TextCodec.hpp"

using namespace kestrane::os;
namespace fs = std::filesystem;

namespace {

using Listing = std::vector<std::pair<std::string, bool>>;

// Keeps each entry's name and folder flag in listing order, so one vector comparison checks the
// contents and the order of a whole listing together.
Listing Flatten(const std::vector<DirectoryEntry>& entries)
{
    Listing out;
    for (const DirectoryEntry& e : entries)
        out.emplace_back(e.name, e.isFolder);
    return out;
}

// Looks for an entry whose name matches byte for byte and returns a copy, or nullopt when there is
// none. This lets the system-folder test check single entries without depending on everything else
// in /proc or /dev.
std::optional<DirectoryEntry> Find(const std::vector<DirectoryEntry>& entries, const std::string& name)
{
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const DirectoryEntry& e) { return e.name == name; });
    return it == entries.end() ? std::nullopt : std::optional(*it);
}

// Creates a fresh, uniquely named folder under the system temp directory for one test, and removes
// it with everything in it when it goes out of scope.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "kestrane-listing-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX of the writable buffer in place with a unique
        // suffix.
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }
    // Joins with a plain slash and does no normalising, so a name holding quotes, line breaks or
    // high bytes reaches the system calls unchanged.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace

// The expected order puts folders first. Within each group, letters sort without regard to case:
// "sub" comes before "Zeta" and "link to file" before "My…". "A.txt" comes before "a.txt", and
// names that start with a byte above 0x7F come last.
TEST(Listing, EveryEntryWhateverItsNameFoldersFirstWithoutOpeningAny)
{
    TempFolder dir;
    for (const char* name : {"sub", "Zeta", "\xff folder"})
        ASSERT_EQ(mkdir((dir / name).c_str(), 0755), 0) << name;
    // Names no text rule may touch: bytes that decode in no code page, line breaks, quotes, a leading dot.
    for (const std::string name : {"b.txt", "A.txt", "a.txt", "\x80\xfe", "line\nfeed", "cr\r\nlf",
                                   "My \"draft\" v2.txt", ".hidden", "\x93\xfa\x96\x7b.txt"})
        std::ofstream(dir / name) << "x";
    // A relative link text is read from the link's own folder, so this link reaches "sub" and is
    // expected to be listed as a folder.
    ASSERT_EQ(symlink("sub", (dir / "link to folder").c_str()), 0);
    ASSERT_EQ(symlink("b.txt", (dir / "link to file").c_str()), 0);
    // A link whose target does not exist is still listed, as a non-folder.
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    // A FIFO without a writer blocks whoever opens it for reading: listing must not.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);

    const auto entries = ListDirectory(dir.path());
    ASSERT_TRUE(entries.has_value());
    const Listing expected = {
        {"link to folder", true}, {"sub", true}, {"Zeta", true}, {"\xff folder", true},
        {".hidden", false}, {"A.txt", false}, {"a.txt", false}, {"b.txt", false}, {"cr\r\nlf", false},
        {"dangling", false}, {"fifo", false}, {"line\nfeed", false}, {"link to file", false},
        {"My \"draft\" v2.txt", false}, {"\x80\xfe", false}, {"\x93\xfa\x96\x7b.txt", false},
    };
    EXPECT_EQ(Flatten(*entries), expected);
}

// Runs against live system folders, so only entries that surely exist are required.
TEST(Listing, SystemFoldersWhoseFilesBlockWhenRead)
{
    // /proc/kmsg blocks a reader until the kernel logs; /dev holds devices and FIFOs.
    const auto proc = ListDirectory("/proc");
    ASSERT_TRUE(proc.has_value());
    const auto self = Find(*proc, "self");
    ASSERT_TRUE(self.has_value());
    // /proc/self is a symbolic link, so this checks that a link is judged by what it leads to.
    EXPECT_TRUE(self->isFolder) << "a link to a folder counts as a folder";
    // /proc/kmsg is checked only where it exists, so the test still runs on systems that lack it.
    if (access("/proc/kmsg", F_OK) == 0) {
        const auto kmsg = Find(*proc, "kmsg");
        ASSERT_TRUE(kmsg.has_value());
        EXPECT_FALSE(kmsg->isFolder);
    }
    const auto dev = ListDirectory("/dev");
    ASSERT_TRUE(dev.has_value());
    const auto null = Find(*dev, "null");
    ASSERT_TRUE(null.has_value());
    EXPECT_FALSE(null->isFolder);
}

// A missing name, a regular file, a FIFO, a path through a file and the empty string must each
// list as nullopt, not as an empty folder.
TEST(Listing, WhatIsNoFolderGivesNothing)
{
    TempFolder dir;
    std::ofstream(dir / "file") << "x";
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    for (const std::string& path : {dir / "missing", dir / "file", dir / "fifo", dir / "file/below", std::string()})
        EXPECT_FALSE(ListDirectory(path).has_value()) << path;
    EXPECT_TRUE(IsDirectory(dir.path()));
    // A trailing slash on a real folder still counts as a folder.
    EXPECT_TRUE(IsDirectory(dir.path() + "/"));
    EXPECT_FALSE(IsDirectory(dir / "fifo"));
    EXPECT_FALSE(IsDirectory(dir / "missing"));
}

// Each row resolves typed text against the folder on show. An absolute path replaces the base,
// ".." stops at the root, and "." and doubled slashes drop out. A trailing slash is kept, and
// every other byte is left alone. For example, "/a" with "../../../c" climbs once to "/" and then
// stays there, giving "/c".
TEST(Paths, TypedTextReadAgainstTheFolderShown)
{
    struct Row {
        const char* what;
        const char* base;
        std::string typed;
        std::string expected;
    };
    const Row rows[] = {
        {"a name", "/a/b", "c.txt", "/a/b/c.txt"},
        {"a full path", "/a/b", "/x/y.txt", "/x/y.txt"},
        {"a relative path", "/a/b", "reports/r.txt", "/a/b/reports/r.txt"},
        {"up", "/a/b", "../c", "/a/c"},
        {"up past the root", "/a", "../../../c", "/c"},
        {"dots and repeated slashes", "/a", ".//x/./y", "/a/x/y"},
        {"a trailing slash asks for a folder", "/a", "x/", "/a/x/"},
        {"a folder by full path", "/a", "/proc/", "/proc/"},
        {"the root", "/a", "/", "/"},
        {"nothing", "/a/b", "", "/a/b"},
        {"three dots are a name", "/a", "...", "/a/..."},
        {"quotes are part of the name", "/a", "reports/My \"draft\" v2.txt", "/a/reports/My \"draft\" v2.txt"},
        {"spaces, line breaks and other bytes too", "/a", " x \n\r\n\x80\xff ", "/a/ x \n\r\n\x80\xff "},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ResolvePath(r.base, r.typed), r.expected) << r.what;

    using Split = std::pair<std::string, std::string>;
    // SplitPath cuts at the last slash. A file in the root keeps "/" as its folder, a trailing
    // slash leaves an empty name, and a name with no slash has an empty folder.
    EXPECT_EQ(SplitPath("/a/b.txt"), Split("/a", "b.txt"));
    EXPECT_EQ(SplitPath("/b.txt"), Split("/", "b.txt"));
    EXPECT_EQ(SplitPath("/a/b/"), Split("/a/b", ""));
    EXPECT_EQ(SplitPath("b.txt"), Split("", "b.txt"));
    EXPECT_EQ(SplitPath("/a/My \"x\"\n.txt"), Split("/a", "My \"x\"\n.txt"));

    // The working directory must come back as an absolute path to a real folder.
    const std::string cwd = WorkingDirectory();
    ASSERT_FALSE(cwd.empty());
    EXPECT_EQ(cwd.front(), '/');
    EXPECT_TRUE(IsDirectory(cwd));
}

// Names show on one line and come back byte for byte, in every code page, whatever bytes they hold.
TEST(Names, EveryNameShowsOnOneLineAndComesBackExactly)
{
    // The codec is dereferenced without a check, so ForCharset is expected to give a usable codec
    // even for a charset name that does not exist.
    for (const char* charset : {"UTF-8", "SHIFT_JIS", "ISO-8859-1", "CP1252", "GBK", "BIG5", "CP949", "NO-SUCH-CHARSET"}) {
        const auto codec = TextCodec::ForCharset(charset);
        // A decoded name must hold no C0 control, DEL or Unicode line or paragraph separator, so
        // it fits on one line. EncodeName must then give back the exact original bytes. Hex makes
        // a failure print the bytes rather than raw control characters.
        const auto check = [&](const std::string& name) {
            const std::u16string text = codec->DecodeName(name);
            const bool oneLine = std::none_of(text.begin(), text.end(),
                                              [](char16_t u) { return u < 0x20 || u == 0x2028 || u == 0x2029 || u == 0x7F; });
            EXPECT_TRUE(oneLine) << charset << ": " << Hex(name);
            const std::optional<std::string> back = codec->EncodeName(text);
            ASSERT_TRUE(back.has_value()) << charset << ": " << Hex(name);
            EXPECT_EQ(Hex(*back), Hex(name)) << charset;
        };
        // Every byte pair, between text and at a name's end (a lead byte without its trail byte).
        for (unsigned a = 1; a < 256; ++a)
            for (unsigned b = 1; b < 256; ++b) {
                // Byte 0 is left out of both positions: a file name cannot hold it, and EncodeName
                // refuses it, as the next test shows. This gives 255 × 255 = 65,025 pairs per
                // charset.
                const std::string pair{static_cast<char>(a), static_cast<char>(b)};
                check("x" + pair + "y");
                // Runs once per lead byte, so each of the 255 values is also tried as the last
                // byte of a name.
                if (b == 1)
                    check(std::string("x") + static_cast<char>(a));
            }
        for (const std::string name : {"line\nfeed", "cr\r\nlf", "tab\there", "\xe2\x80\xa8 \xe2\x80\xa9 \xc2\xa0",
                                       "\xef\xbb\xbf", "My \"draft\" v2.txt", "\x93\xfa\x96\x7b.txt"})
            check(name);
    }
}

// Typed UTF-16 is encoded literally. Quotes and line breaks stay as they are. A code unit in the
// DC00–DCFF range stands for the byte in its low half, and text that has no bytes gives nullopt.
// Text has no bytes when it holds a zero, the mark for zero, a lone surrogate, or a character the
// code page lacks.
TEST(Names, TypedTextIsTakenLiterally)
{
    struct Row {
        const char* what;
        const char* charset;
        std::u16string typed;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"quotes", "UTF-8", u"My \"draft\" v2.txt", "My \"draft\" v2.txt"},
        {"a line feed is one byte", "UTF-8", u"a\nb", "a\nb"},
        {"CR LF stays two bytes", "UTF-8", u"a\r\nb", "a\r\nb"},
        {"U+2028 and U+2029 are characters", "UTF-8", u"a\u2028b\u2029", "a\xe2\x80\xa8" "b\xe2\x80\xa9"},
        {"a mark is its byte", "UTF-8", u"\xdc80\xdcff.txt", "\x80\xff.txt"},
        {"question marks, typed and as a mark", "UTF-8", u"?\xdc3f", "??"},
        {"a character beyond U+FFFF", "UTF-8", u"\U0001F600", "\xf0\x9f\x98\x80"},
        {"a zero", "UTF-8", std::u16string(u"a\0b", 3), std::nullopt},
        {"the mark of zero", "UTF-8", u"a\xdc00", std::nullopt},
        {"a lone surrogate", "UTF-8", u"a\xd800", std::nullopt},
        {"Japanese", "SHIFT_JIS", u"日本語.txt", "\x93\xfa\x96\x7b\x8c\xea.txt"},
        {"a line feed", "SHIFT_JIS", u"a\nb", "a\nb"},
        {"a mark is its byte", "SHIFT_JIS", u"\xdc80\xdca0", "\x80\xa0"},
        {"question marks", "SHIFT_JIS", u"a?b", "a?b"},
        {"a letter the code page lacks", "SHIFT_JIS", u"caf\u00e9", std::nullopt},
        {"U+2028, which it lacks", "SHIFT_JIS", u"a\u2028b", std::nullopt},
        {"a character beyond U+FFFF", "SHIFT_JIS", u"\U0001F600", std::nullopt},
    };
    for (const Row& r : rows) {
        const std::optional<std::string> bytes = TextCodec::ForCharset(r.charset)->EncodeName(r.typed);
        // Whether a result exists is compared first, so a row that expects nullopt never
        // dereferences an empty optional.
        ASSERT_EQ(bytes.has_value(), r.expected.has_value()) << r.charset << ": " << r.what;
        if (bytes) {
            EXPECT_EQ(Hex(*bytes), Hex(*r.expected)) << r.charset << ": " << r.what;
        }
    }
    // The text area's own rule still makes breaks CR LF.
    EXPECT_EQ(TextCodec::ForCharset("UTF-8")->Encode(u"a\nb\u2028"), "a\r\nb\r\n");
}
