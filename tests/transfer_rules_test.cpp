// The rules around a file transfer: path splitting and joining, package
// headers, the device's digest and identity replies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "file_transfer_steps.h"
#include "package_header.h"
#include "path.h"
#include "text_join.h"

namespace kv {
namespace {

// The folder part keeps its final separator, and the extension starts at the last dot:
// "archive.tar.gz" splits into "archive.tar" and ".gz". A path with no name part gives empty name
// and extension.
TEST(SplitPath, BothSeparatorsSplitComponents) {
    const struct {
        const wchar_t* path;
        const wchar_t* dir;
        const wchar_t* name;
        const wchar_t* ext;
    } cases[] = {
        {L"\\images\\test.bin", L"\\images\\", L"test", L".bin"},
        {L".\\test.bin", L".\\", L"test", L".bin"},
        {L"/tmp/a.b/pkg.QZP", L"/tmp/a.b/", L"pkg", L".QZP"},
        {L"noext", L"", L"noext", L""},
        {L"dir/", L"dir/", L"", L""},
        {L"archive.tar.gz", L"", L"archive.tar", L".gz"},
    };
    for (const auto& k : cases) {
        PathParts p;
        ASSERT_TRUE(SplitPath(k.path, p)) << k.path;
        EXPECT_EQ(p.dir, k.dir);
        EXPECT_EQ(p.name, k.name);
        EXPECT_EQ(p.ext, k.ext);
    }
    PathParts p;
    EXPECT_TRUE(SplitPath(std::wstring(255, L'n') + L".bin", p));
    // 255 + 4 = 259 characters split, but 260 do not.
    EXPECT_FALSE(SplitPath(std::wstring(256, L'n') + L".bin", p));
}

TEST(JoinLocalPath, UsesSlashesAndTheLengthLimit) {
    const auto join = [](const PathParts& parts, std::wstring& path) {
        // The Posix style turns backslashes in the folder into "/", adds one "/" after a folder
        // that lacks it, and adds a dot before an extension given without one.
        return JoinLocalPathAs(PathStyle::Posix, parts, path);
    };
    std::wstring path;
    ASSERT_TRUE(join({L"", L".\\", L"test", L".bin"}, path));
    EXPECT_EQ(path, L"./test.bin");
    ASSERT_TRUE(join({L"", L"/tmp/out", L"a", L"b"}, path));
    EXPECT_EQ(path, L"/tmp/out/a.b");
    ASSERT_TRUE(join({L"", L"", L"x", L""}, path));
    EXPECT_EQ(path, L"x");
    EXPECT_TRUE(join({L"", std::wstring(250, L'd') + L"/", L"abcd", L".bin"}, path));
    // 251 + 8 = 259 characters join, but 252 + 8 = 260 do not.
    EXPECT_FALSE(join({L"", std::wstring(251, L'd') + L"/", L"abcd", L".bin"}, path));
}

// Windows paths: a leading "X:" is the drive (only with the Windows
// style), both separators split, and a join puts "\" after a folder that
// ends without one, keeping the separators it was given.
TEST(PathStyles, DrivesAndSeparators) {
    const struct {
        PathStyle style;
        const wchar_t* path;
        const wchar_t* drive;
        const wchar_t* dir;
        const wchar_t* name;
        const wchar_t* ext;
    } splits[] = {
        {PathStyle::Windows, L"C:\\out\\test.bin", L"C:", L"\\out\\", L"test", L".bin"},
        {PathStyle::Windows, L"d:test.bin", L"d:", L"", L"test", L".bin"},
        {PathStyle::Windows, L"C:/out/sub\\a.b.c", L"C:", L"/out/sub\\", L"a.b", L".c"},
        {PathStyle::Windows, L"\\\\server\\share\\f", L"", L"\\\\server\\share\\", L"f", L""},
        {PathStyle::Windows, L"C:", L"C:", L"", L"", L""},
        {PathStyle::Posix, L"C:\\out\\test.bin", L"", L"C:\\out\\", L"test", L".bin"},
        {PathStyle::Posix, L"c:name", L"", L"", L"c:name", L""},
    };
    for (const auto& k : splits) {
        PathParts p;
        ASSERT_TRUE(SplitPathAs(k.style, k.path, p)) << k.path;
        EXPECT_EQ(p.drive, k.drive) << k.path;
        EXPECT_EQ(p.dir, k.dir) << k.path;
        EXPECT_EQ(p.name, k.name) << k.path;
        EXPECT_EQ(p.ext, k.ext) << k.path;
    }
    const struct {
        PathParts parts;
        const wchar_t* joined;
    } joins[] = {
        {{L"C:", L"\\out", L"test", L".bin"}, L"C:\\out\\test.bin"},
        {{L"C:", L"\\out\\", L"test", L"bin"}, L"C:\\out\\test.bin"},
        {{L"", L"out/sub", L"a", L""}, L"out/sub\\a"},
        {{L"", L".\\", L"test", L".bin"}, L".\\test.bin"},
        {{L"D:", L"", L"x", L".y"}, L"D:x.y"},
    };
    for (const auto& k : joins) {
        std::wstring path;
        ASSERT_TRUE(JoinLocalPathAs(PathStyle::Windows, k.parts, path)) << k.joined;
        EXPECT_EQ(path, k.joined);
    }
    // The limit counts the drive too.
    std::wstring path;
    // The folder is 249 characters. Adding 2 for "C:", 4 for the name and 4 for the extension
    // gives 259, which the next line shows is exactly kMaxPath; one more "d" makes it fail.
    const std::wstring dir = L"\\" + std::wstring(247, L'd') + L"\\";
    EXPECT_TRUE(JoinLocalPathAs(PathStyle::Windows, {L"C:", dir, L"abcd", L".bin"}, path));
    EXPECT_EQ(path.size(), kMaxPath);
    EXPECT_FALSE(JoinLocalPathAs(PathStyle::Windows, {L"C:", dir + L"d", L"abcd", L".bin"}, path));
}

TEST(RemotePath, OneBackslashBetweenFolderAndName) {
    // The folder gets a backslash only when it does not already end with one, so "\" alone gives
    // "\test.bin".
    EXPECT_EQ(RemotePath(L"\\images", L"test.bin"), L"\\images\\test.bin");
    EXPECT_EQ(RemotePath(L"\\images\\", L"test.bin"), L"\\images\\test.bin");
    EXPECT_EQ(RemotePath(L"\\", L"test.bin"), L"\\test.bin");
}

TEST(PackageHeader, MagicInAnyCase) {
    const auto is = [](const char* bytes) {
        return IsPackageHeader(reinterpret_cast<const uint8_t*>(bytes), strlen(bytes));
    };
    EXPECT_TRUE(is(".QZ*rest"));
    // Only the first three characters, ".qz" in any case, are checked, so a 3-byte buffer is
    // enough and the fourth byte can be anything.
    EXPECT_TRUE(is(".qz"));
    EXPECT_TRUE(is(".Qz-anything"));
    EXPECT_FALSE(is(".Q"));
    EXPECT_FALSE(is("QZ*."));
    EXPECT_FALSE(is(""));
}

TEST(PackageHeader, DigestComparison) {
    uint8_t header[kPackageHeaderSize] = {'.', 'Q', 'Z', '*'};
    for (size_t i = 0; i < kDigestSize; ++i)
        header[kDigestOffset + i] = static_cast<uint8_t>(0xA0 + i * 3);
    const std::string digits = "a0a3a6a9acafb2b5b8bbbec1c4c7cacd";
    EXPECT_TRUE(DigestMatches(header, sizeof header, (" " + digits + ">").c_str()));
    // The hex digits match in either case, and the first character of the reply, here "=", is
    // skipped whatever it is.
    EXPECT_TRUE(DigestMatches(header, sizeof header, ("=A0A3A6A9ACAFB2B5B8BBBEC1C4C7CACD>")));
    EXPECT_FALSE(
        DigestMatches(header, sizeof header, (digits + ">").c_str()));  // first char is skipped
    EXPECT_FALSE(
        DigestMatches(header, sizeof header, test::Join({" ", digits.substr(0, 31)}).c_str()));
    EXPECT_FALSE(DigestMatches(header, sizeof header, ">"));
    EXPECT_FALSE(DigestMatches(header, sizeof header, ""));
    // A header too short to hold a digest is never identical.
    EXPECT_FALSE(DigestMatches(header, 20, (" " + digits + ">").c_str()));
}

// A core match needs the quoted upper-case name; an unquoted or cut-off name fails. An old LAN
// device is a version starting with 11 or 01, matched in any case, and a reply cut off before the
// version fails.
TEST(IdentityReply, CoreAndOldLanTests) {
    EXPECT_TRUE(IsRarore01Core("\"RARORE01\",\"x\",\"2.0\">"));
    EXPECT_FALSE(IsRarore01Core("rarore01>"));
    EXPECT_FALSE(IsRarore01Core("\"rarore"));
    EXPECT_TRUE(IsOldLanDevice("\"voduro01\",\"(c) Vornakite\",\"11.2\">"));
    EXPECT_TRUE(IsOldLanDevice("\"VODURO01\",\"(C) VORNAKITE\",\"01\">"));
    EXPECT_FALSE(IsOldLanDevice("\"voduro01\",\"(c) Vornakite\",\"12.0\">"));
    EXPECT_FALSE(IsOldLanDevice("\"voduro01\",\"(c) Vornakite\",\"1"));
}

}  // namespace
}  // namespace kv
