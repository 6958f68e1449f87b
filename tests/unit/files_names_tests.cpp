// Save and Open of names in the code page the program is laid out for, Shift-JIS, the same on every
// platform. On Windows its paths are read character by character: the second byte of 表, ソ, 能 and 十
// is 0x5C, the byte of a backslash, and must not be taken for one. Elsewhere a name is bytes anyway.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "TestLibrary.hpp"
#include "TestMessages.hpp"
#include "TestRequire.hpp"
#include "layer/DocumentFile.hpp"
#include "layer/Exceptions.hpp"

using namespace kestrane;
using namespace kestrane::os;
using Names = std::vector<std::string>;

namespace {

// Shift-JIS characters whose second byte is 0x5C.
#define HYO "\x95\x5C"  // 表
#define SO "\x83\x5C"   // ソ
#define NOU "\x94\x5C"  // 能
#define JU "\x8F\x5C"   // 十

#ifdef _WIN32
constexpr char kSeparator = '\\';

// Names reach the system as bytes of the ANSI code page, which must be Shift-JIS for them to mean
// what they say.
std::optional<std::string> WhyNotHere()
{
    if (GetACP() != 932)
        return "needs code page 932 (LC_ALL=ja_JP.SJIS under Wine), not " + std::to_string(GetACP());
    return std::nullopt;
}

bool MakeFolder(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }

// A folder's entries as the system's byte names, sorted.
Names List(const std::string& folder)
{
    Names names;
    WIN32_FIND_DATAA entry;
    const HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::string name = entry.cFileName;
        if (name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}
#else
constexpr char kSeparator = '/';

std::optional<std::string> WhyNotHere() { return std::nullopt; }

bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }

Names List(const std::string& folder)
{
    Names names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}
#endif

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Save(const std::string& path, const std::string& text)
{
    DocumentWriter writer(path);
    writer.Write(text);
    writer.Commit();
}

std::string Load(const std::string& path)
{
    DocumentReader reader(path);
    std::string bytes(reader.Size() + 1, '\0');
    bytes.resize(reader.Read(bytes));
    return bytes;
}

class DocumentNames : public testing::Test {
protected:
    void SetUp() override
    {
        if (const auto why = WhyNotHere())
            KESTRANE_CANNOT_RUN_HERE() << *why;
        dir_ = testlib::MakeTemporaryFolder().string();
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override
    {
        std::error_code ignored;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ignored);
    }

    std::string dir_;
};

// Each row is a path below a folder of its own, one name per level; the folders are made first.
TEST_F(DocumentNames, NamesWithTheByteOfABackslashAsTrailByte)
{
    const struct {
        const char* what;
        Names levels;
    } rows[] = {
        {"表", {HYO}},
        {"ソ", {SO}},
        {"能", {NOU}},
        {"十", {JU}},
        {"表.txt", {HYO ".txt"}},
        {"dirソ\\表", {"dir" SO, HYO}},
        {"能\\十\\表十", {NOU, JU, HYO JU}},
    };
    int row = 0;
    for (const auto& r : rows) {
        const std::string top = dir_ + kSeparator + std::to_string(++row);
        ASSERT_TRUE(MakeFolder(top));
        std::string path = top;
        for (std::size_t i = 0; i < r.levels.size(); ++i) {
            path += kSeparator + r.levels[i];
            if (i + 1 < r.levels.size()) {
                ASSERT_TRUE(MakeFolder(path)) << r.what;
            }
        }
        const std::string text = "\x95\x5C\x8E\xA6\r\n" + std::string(r.what);
        for (const char* how : {"a new file", "over the file"}) {
            const std::string written = text + how;
            std::string loaded;
            EXPECT_EQ(MessageOf<Exception>([&] { Save(path, written); }), std::nullopt) << r.what << ", " << how;
            EXPECT_EQ(ReadFile(path), written) << r.what << ", " << how;
            EXPECT_EQ(MessageOf<Exception>([&] { loaded = Load(path); }), std::nullopt) << r.what << ", " << how;
            EXPECT_EQ(loaded, written) << r.what << ", " << how;
        }
        // Each folder on the way holds the next level and nothing else: no new file or backup stayed,
        // in the file's folder or in one whose name a trail byte cut short.
        std::string folder = top;
        for (const std::string& level : r.levels) {
            EXPECT_EQ(List(folder), Names{level}) << r.what << ", in " << folder;
            folder += kSeparator + level;
        }
        // A separator after the name asks for a folder: refused, with the path as it was given.
        const std::string asFolder = path + kSeparator;
        EXPECT_EQ(MessageOf<EFCreateError>([&] { Save(asFolder, "x"); }), ProgramText(Msg::FCreateError, asFolder))
            << r.what;
        EXPECT_EQ(ReadFile(path), text + "over the file") << r.what;
    }
}

}  // namespace
