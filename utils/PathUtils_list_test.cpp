/*
 * Checks name listing, extension search and ordered walking against a real directory tree. The
 * fixture makes a randomly named root in the system's temporary directory before a test and
 * removes it afterwards. It holds that root twice: as a file-system path for building the tree,
 * and as UTF-8 text for the calls that take strings. A test builds its entries first, then
 * compares whole result lists, so an extra entry fails it just as a missing one does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "utils/PathUtils.h"
#include "utils/Platform.h"

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

class PathUtilsListTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("krlist." + std::to_string(rd()));
        fs::create_directories(root_);
        dir_ = Platform::fromFsPath(root_);
    }
    void TearDown() override {
        // The error code keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void touch(const std::string& rel) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the next call looks at it. The parent directory must already exist, because ofstream
        // creates none.
        std::ofstream(root_ / fs::u8path(rel)) << "x";
    }
    void mkdir(const std::string& rel) { fs::create_directories(root_ / fs::u8path(rel)); }

    fs::path root_;
    std::string dir_;
};

TEST_F(PathUtilsListTest, PatternsOverOneDirectory) {
    for (const char* f : {"B", "a", "ab", ".hidden", "x.kr", "y.KR", "a.kr.bak"}) touch(f);
    mkdir("sub.kr");
    touch("sub.kr/inner.kr");

    struct Case {
        std::string pattern;
        Names expected;
    };
    // Results are compared unsorted, so the order counts too: bytewise, "B" before "a", and
    // "a.kr.bak" before "ab" because "." sorts below "b". "*.kr" takes the directory sub.kr but
    // not y.KR, and a pattern with "/" finds nothing even though sub.kr/inner.kr exists.
    const std::vector<Case> cases = {
        {"*", {".hidden", "B", "a", "a.kr.bak", "ab", "sub.kr", "x.kr", "y.KR"}},
        {"*.kr", {"sub.kr", "x.kr"}},
        {"", {}},
        {"[ab]*", {"a", "a.kr.bak", "ab"}},
        {"?", {"B", "a"}},
        {"*/*", {}},
        {"sub.kr/inner.kr", {}},
        {".*", {".hidden"}},
        {"[!a]*", {".hidden", "B", "sub.kr", "x.kr", "y.KR"}},
    };
    for (const Case& c : cases) EXPECT_EQ(PathUtils::listFiles(dir_, c.pattern), c.expected) << c.pattern;
}

TEST_F(PathUtilsListTest, MissingOrNonDirectoryGivesNothing) {
    touch("plain");
    EXPECT_TRUE(PathUtils::listFiles(dir_ + "/missing", "*").empty());
    EXPECT_TRUE(PathUtils::listFiles(PathUtils::joinPath(dir_, "plain"), "*").empty());
    EXPECT_TRUE(PathUtils::listFiles("", "*").empty());
    EXPECT_TRUE(PathUtils::listFiles(std::string("\xFF\xFE"), "*").empty());
    // Backslash-joined paths reach the file system on every platform.
    mkdir("d");
    touch("d/f");
    EXPECT_EQ(PathUtils::listFiles(PathUtils::joinPath(dir_, "d"), "*"), (Names{"f"}));
}

TEST_F(PathUtilsListTest, FindFilesByExtension) {
    for (const char* f : {"m1.xyz", "M2.Xyz", ".xyz", "note.txt", "noext"}) touch(f);
    mkdir("d.xyz");
    touch("d.xyz/deep.xyz");
    mkdir("sub/inner");
    touch("sub/inner/s.XYZ");
    const auto in = [&](const std::string& rel) { return PathUtils::joinPath(dir_, rel); };

    // The seeded entry shows that results are appended to what the caller already holds.
    Names out = {"kept"};
    ASSERT_TRUE(PathUtils::findFiles(dir_, ".XYZ", out, false));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "kept");
    Names flat(out.begin() + 1, out.end());
    std::sort(flat.begin(), flat.end());
    // Case is ignored in the extension. The file ".xyz" is left out because a leading dot alone
    // starts no extension, and d.xyz because it is a directory.
    EXPECT_EQ(flat, (Names{in("M2.Xyz"), in("m1.xyz")}));

    out.clear();
    ASSERT_TRUE(PathUtils::findFiles(dir_, ".xyz", out, true));
    std::sort(out.begin(), out.end());
    // The directory d.xyz is still entered although it is no result itself, so deep.xyz turns up.
    Names expected = {in("M2.Xyz"), PathUtils::joinPath(in("d.xyz"), "deep.xyz"), in("m1.xyz"),
                      PathUtils::joinPath(PathUtils::joinPath(in("sub"), "inner"), "s.XYZ")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(out, expected);

    out.clear();
    // An empty extension takes every regular file here, ".xyz" and "noext" included, but no
    // directory.
    ASSERT_TRUE(PathUtils::findFiles(dir_, "", out, false));
    std::sort(out.begin(), out.end());
    EXPECT_EQ(out, (Names{in(".xyz"), in("M2.Xyz"), in("m1.xyz"), in("noext"), in("note.txt")}));

    out = {"unchanged"};
    EXPECT_FALSE(PathUtils::findFiles(in("missing"), ".xyz", out, true));
    EXPECT_FALSE(PathUtils::findFiles(in("note.txt"), ".xyz", out, true));
    EXPECT_EQ(out, (Names{"unchanged"}));
}

// What an OrderedWalk visits, as paths below the root with "/".
Names walked(const fs::path& root, const std::string& skip = "") {
    Names seen;
    std::error_code ec;
    PathUtils::OrderedWalk walk(root, ec);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_FALSE(ec) << ec.message();
    for (; !walk.atEnd(); walk.increment(ec)) {
        const std::string rel = walk.entry().path().lexically_relative(root).generic_string();
        seen.push_back(rel);
        // The skip must come before the next increment, the step that would go down into the
        // directory.
        if (rel == skip) walk.skipChildren();
    }
    EXPECT_FALSE(ec) << ec.message();
    return seen;
}

TEST_F(PathUtilsListTest, OrderedWalkIsDepthFirstAndSortedOnLinux) {
    for (const char* d : {"z", "b/y", "Q", "b/a/deep", "empty"}) mkdir(d);
    for (const char* f : {"m.kr", "b/c.kr", "b/a/x.kr", "b/a/deep/w.kr", "Q/k"}) touch(f);
    Names seen = walked(root_);
    // Windows keeps its listing's order: there only the set is fixed.
    if (Platform::isWindows()) std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (Names{"Q", "Q/k", "b", "b/a", "b/a/deep", "b/a/deep/w.kr", "b/a/x.kr", "b/c.kr", "b/y",
                           "empty", "m.kr", "z"}));
    // A directory that is skipped is listed, its contents are not.
    seen = walked(root_, "b/a");
    if (Platform::isWindows()) std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (Names{"Q", "Q/k", "b", "b/a", "b/c.kr", "b/y", "empty", "m.kr", "z"}));

    // A missing root gives an error and an empty walk.
    std::error_code ec;
    PathUtils::OrderedWalk missing(root_ / "nope", ec);
    EXPECT_TRUE(ec);
    EXPECT_TRUE(missing.atEnd());
}

TEST_F(PathUtilsListTest, OrderedWalkListsLinksToDirectoriesWithoutEnteringThem) {
    mkdir("real/inner");
    touch("real/inner/f");
    std::error_code ec;
    fs::create_directory_symlink(root_ / "real", root_ / "link", ec);
    if (ec || !fs::is_symlink(root_ / "link")) GTEST_SKIP() << "no directory symlinks here";
    Names seen = walked(root_);
    std::sort(seen.begin(), seen.end());
    // There is no "link/inner": the link is reported as an entry and its target is walked under
    // "real" alone.
    EXPECT_EQ(seen, (Names{"link", "real", "real/inner", "real/inner/f"}));
}

TEST_F(PathUtilsListTest, FindFilesSurvivesDirectoryLinkCycles) {
    mkdir("a/b");
    touch("a/b/f.xyz");
    std::error_code ec;
    fs::create_directory_symlink(root_ / "a", root_ / "a" / "b" / "up", ec);
    if (ec || !fs::is_symlink(root_ / "a" / "b" / "up")) GTEST_SKIP() << "no directory symlinks here";
    // With two links back to "a", following them would double the number of paths at every level.
    fs::create_directory_symlink(root_ / "a", root_ / "a" / "b" / "up2", ec);
    Names out;
    ASSERT_TRUE(PathUtils::findFiles(dir_, ".xyz", out, true));
    // f.xyz can also be reached as a/b/up/b/f.xyz, yet it must come out once, under its direct
    // path.
    EXPECT_EQ(out, (Names{PathUtils::joinPath(PathUtils::joinPath(PathUtils::joinPath(dir_, "a"), "b"),
                                              "f.xyz")}));
}

}  // namespace
