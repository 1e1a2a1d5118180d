/*
 * Checks pattern normalization, glob listing and the copying of files and trees against real files
 * in a scratch directory. A fixture test builds its tree from slash-separated names relative to a
 * root, calls the function under test with that root or a path below it, and compares the names or
 * file contents that result. The copy tests check what must survive a refused or failed copy as
 * well as what a successful one leaves. Tests that need symbolic links or a file-size limit skip
 * themselves where the platform lacks them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "app/krdesk_projkr.h"
#include "utils/Platform.h"

namespace fs = std::filesystem;
using krkit::copyRecursive;
using krkit::listFilesByGlob;
using krkit::normalizeToSlash;
using Names = std::vector<std::string>;

namespace {

// GoogleTest builds a new fixture object for each test, so no tree carries over from one test to
// the next. The helpers take names relative to root_ and create missing parents where they write.
class GlobTree : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // The random number keeps test runs that share the temporary directory out of each other's
        // trees.
        root_ = fs::temp_directory_path() / ("krglob." + std::to_string(rd()));
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(root_, ec);
    }
    fs::path at(const std::string& rel) const { return root_ / fs::u8path(rel); }
    // The root is handled apart because appending an empty path to it would add a trailing
    // separator.
    std::string text(const std::string& rel = "") const {
        return Platform::fromFsPath(rel.empty() ? root_ : at(rel));
    }
    void file(const std::string& rel, const std::string& content = "x") const {
        fs::create_directories(at(rel).parent_path());
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before the caller goes on. An existing file is truncated first.
        std::ofstream(at(rel), std::ios::binary) << content;
    }
    void dir(const std::string& rel) const { fs::create_directories(at(rel)); }
    // A file that cannot be opened reads as an empty string, so a comparison with non-empty text
    // also fails when the file is absent.
    std::string read(const std::string& rel) const {
        std::ifstream in(at(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Symbolic links need rights that Windows may not grant.
    bool symlinksWork() const {
        std::error_code ec;
        // The link may dangle, since the target need not exist for creation to succeed. Removing
        // it takes away the link itself and leaves the tree as it was.
        fs::create_symlink("probe-target", at("probe-link"), ec);
        if (ec) return false;
        fs::remove(at("probe-link"), ec);
        return true;
    }

    fs::path root_;
};

}  // namespace

TEST(NormalizeToSlash, Table) {
    // Leading "./" pairs go first and leading slashes after them, in one pass. So ".//x" loses
    // "./", then "/", and gives "x", while "/./a" loses just its slash and keeps "./a". A lone "."
    // stays because a pair needs two characters, and trailing slashes are kept.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"./", ""},        {".", "."},          {".\\a\\b", "a/b"}, {"//a", "a"},
        {"/./a", "./a"},   {"././a", "a"},      {"../a", "../a"},  {".//x", "x"},
        {".\\plot\\x.png", "plot/x.png"},       {"", ""},          {"a/b/", "a/b/"},
        {"..", ".."},      {"./.", "."},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(normalizeToSlash(in), want) << "input '" << in << "'";
}

TEST_F(GlobTree, SingleLevelAndDirectoriesOnly) {
    file("a.png");
    file("b.png");
    file(".hidden.png");
    file("plot/a.png");
    dir("sub.png");
    dir(".cache");
    file("notdir");

    // Matching goes by name, not type, so the directory sub.png is listed with the files, and a
    // leading star also matches dot names.
    EXPECT_EQ(listFilesByGlob(text(), "*.png"), (Names{".hidden.png", "a.png", "b.png", "sub.png"}));
    // A trailing slash is cut from the pattern and turns on the directories-only filter, which
    // drops notdir and the image files.
    EXPECT_EQ(listFilesByGlob(text(), "*/"), (Names{".cache", "plot", "sub.png"}));
    EXPECT_EQ(listFilesByGlob(text(), "plot/"), (Names{"plot"}));
    EXPECT_EQ(listFilesByGlob(text(), "notdir/"), Names{});
    EXPECT_EQ(listFilesByGlob(text(), "./a.png"), (Names{"a.png"}));
    EXPECT_EQ(listFilesByGlob(text(), "[ab].png"), (Names{"a.png", "b.png"}));
    EXPECT_EQ(listFilesByGlob(text(), "[!a].png"), (Names{"b.png"}));
    EXPECT_EQ(listFilesByGlob(text("missing"), "*"), Names{});
}

TEST_F(GlobTree, EmptyAndSlashOnlyPatternsSelectNothing) {
    file("a");
    // Each of these is empty once leading "./", leading slashes and trailing slashes are gone. The
    // listing must then return nothing rather than match every entry.
    for (const std::string p : {"", "/", "///", "./", ".//", "\\", ".\\\\"}) {
        EXPECT_EQ(listFilesByGlob(text(), p), Names{}) << "pattern '" << p << "'";
    }
}

TEST_F(GlobTree, WalkMatchesOnlyTheSpelledDepth) {
    file("plot/a.png");
    file("plot/b.txt");
    file("plot/sub/c.png");
    file("plot/.h.png");
    dir("plot/d.png");
    file("other/a.png");

    // A slash inside the pattern selects the recursive walk, where a star does not cross a
    // separator. So plot/sub/c.png is visited but does not match.
    EXPECT_EQ(listFilesByGlob(text(), "plot/*.png"), (Names{"plot/.h.png", "plot/a.png", "plot/d.png"}));
    EXPECT_EQ(listFilesByGlob(text(), "plot/*"),
              (Names{"plot/.h.png", "plot/a.png", "plot/b.txt", "plot/d.png", "plot/sub"}));
    EXPECT_EQ(listFilesByGlob(text(), "plot/*/"), (Names{"plot/d.png", "plot/sub"}));
    EXPECT_EQ(listFilesByGlob(text(), "*/a.png"), (Names{"other/a.png", "plot/a.png"}));
    // The question mark stands for one character: "a" and "d" fit, but ".h" has two.
    EXPECT_EQ(listFilesByGlob(text(), "plot/?.png"), (Names{"plot/a.png", "plot/d.png"}));
    EXPECT_EQ(listFilesByGlob(text(), "*/*/c.png"), (Names{"plot/sub/c.png"}));
    // All five spellings normalize to plot/a.png before matching.
    for (const std::string p : {"plot/a.png", "./plot/a.png", ".\\plot\\a.png", "/plot/a.png", "plot\\a.png"}) {
        EXPECT_EQ(listFilesByGlob(text(), p), (Names{"plot/a.png"})) << "pattern '" << p << "'";
    }
    // Brackets work on the whole relative path.
    file("br/[x].png");
    file("br/x.png");
    // The set "[[]" matches one literal opening bracket, and the "x].png" after it is plain text,
    // so br/x.png does not match.
    EXPECT_EQ(listFilesByGlob(text(), "br/[[]x].png"), (Names{"br/[x].png"}));
    // A backslash in a glob is a separator, never an escape.
    EXPECT_EQ(listFilesByGlob(text(), "br\\[x].png"), (Names{"br/x.png"}));
    EXPECT_EQ(listFilesByGlob(text(), "plot/[ab].*"), (Names{"plot/a.png", "plot/b.txt"}));
    // ".." is never an entry of the walk.
    EXPECT_EQ(listFilesByGlob(text("plot"), "../plot/a.png"), Names{});
    EXPECT_EQ(listFilesByGlob(text("missing"), "plot/*"), Names{});
    // A base that is a regular file gives an empty list, just as a missing one does.
    EXPECT_EQ(listFilesByGlob(text("plot/a.png"), "x/*"), Names{});
}

TEST_F(GlobTree, WalkListsLinkedDirectoriesWithoutEntering) {
    if (!symlinksWork()) GTEST_SKIP() << "no symbolic links here";
    file("real/in.png");
    dir("top");
    fs::create_directory_symlink(at("real"), at("top/link"));
    fs::create_symlink("nowhere", at("top/dangling"));
    // The walk reports links as entries but does not descend into them. The directories-only check
    // follows the link, so top/link passes it and the dangling link, which resolves to nothing,
    // does not.
    EXPECT_EQ(listFilesByGlob(text(), "top/*"), (Names{"top/dangling", "top/link"}));
    EXPECT_EQ(listFilesByGlob(text(), "top/*/"), (Names{"top/link"}));
    EXPECT_EQ(listFilesByGlob(text(), "top/link/*"), Names{});
}

TEST_F(GlobTree, CopyFileReplacesFileAndEmptyDirectoryButNotFullDirectory) {
    file("src.txt", "new");
    file("dst/old.txt", "old");
    ASSERT_TRUE(copyRecursive(at("src.txt"), at("dst/old.txt")));
    EXPECT_EQ(read("dst/old.txt"), "new");

    dir("dst/empty");
    // A file cannot be renamed over a directory, so the empty directory is removed once the new
    // content is complete beside it.
    ASSERT_TRUE(copyRecursive(at("src.txt"), at("dst/empty")));
    EXPECT_TRUE(fs::is_regular_file(at("dst/empty")));

    file("dst/full/keep", "k");
    // A directory with content is refused before anything is written.
    EXPECT_FALSE(copyRecursive(at("src.txt"), at("dst/full")));
    EXPECT_EQ(read("dst/full/keep"), "k");

    ASSERT_TRUE(copyRecursive(at("src.txt"), at("deep/er/new.txt")));
    EXPECT_EQ(read("deep/er/new.txt"), "new");

    // A missing source is noticed before the target is touched.
    EXPECT_FALSE(copyRecursive(at("nope"), at("dst/old.txt")));
    EXPECT_EQ(read("dst/old.txt"), "new");
}

TEST_F(GlobTree, CopyTreeReplacesTheOldTree) {
    file("src/a.txt", "A");
    file("src/.hidden", "H");
    file("src/sub/b.txt", "B");
    dir("src/emptydir");
    file("dst/stale.txt", "S");
    // The copy replaces the target as a whole instead of merging into it, which is why stale.txt
    // must be gone.
    ASSERT_TRUE(copyRecursive(at("src"), at("dst")));
    EXPECT_FALSE(fs::exists(at("dst/stale.txt")));
    EXPECT_EQ(read("dst/a.txt"), "A");
    EXPECT_EQ(read("dst/.hidden"), "H");
    EXPECT_EQ(read("dst/sub/b.txt"), "B");
    EXPECT_TRUE(fs::is_directory(at("dst/emptydir")));

    file("blocker", "f");
    // A plain file at the target is moved aside just as an old tree would be.
    ASSERT_TRUE(copyRecursive(at("src"), at("blocker")));
    EXPECT_EQ(read("blocker/sub/b.txt"), "B");

    // A target inside its own source would never finish filling.
    EXPECT_FALSE(copyRecursive(at("src"), at("src/sub/copy")));
    EXPECT_FALSE(fs::exists(at("src/sub/copy")));
}

// A copy cut short by a full disk keeps the old file or tree whole and leaves
// no temporary beside it.
TEST_F(GlobTree, CopyFailingPartWayKeepsTheOldItem) {
    const std::string big(64 * 1024, 'n');
    file("src.txt", big);
    file("src/a.txt", "A");
    // This file exceeds the limit set below while a.txt fits, so the tree copy fails whichever of
    // the two the walk reaches first.
    file("src/z.txt", big);
    file("out/old.txt", "old");
    file("out/tree/keep.txt", "K");
    // The limit comes after the big files are written, or building the tree would itself fail.
    if (!Platform::setFileSizeLimit(1024)) GTEST_SKIP() << "no file-size limit here";
    // Results are stored and checked after the limit is lifted, because a failing ASSERT here
    // would return with the limit still on.
    const bool fileCopied = copyRecursive(at("src.txt"), at("out/old.txt"));
    const bool treeCopied = copyRecursive(at("src"), at("out/tree"));
    Platform::setFileSizeLimit(0);
    EXPECT_FALSE(fileCopied);
    EXPECT_FALSE(treeCopied);
    EXPECT_EQ(read("out/old.txt"), "old");
    EXPECT_EQ(read("out/tree/keep.txt"), "K");
    EXPECT_FALSE(fs::exists(at("out/tree/a.txt")));
    Names left;
    // Directory iteration includes dot names, so a leftover such as ".tree.krtmp-0" would show up
    // here. Its order is unspecified, hence the sort.
    for (const auto& e : fs::directory_iterator(at("out"))) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (Names{"old.txt", "tree"}));

    // With the limit gone the same copy must succeed, which shows that the earlier failure came
    // from the limit.
    ASSERT_TRUE(copyRecursive(at("src"), at("out/tree")));
    // Comparing inside EXPECT_TRUE keeps a failure from printing both large strings.
    EXPECT_TRUE(read("out/tree/z.txt") == big);
    EXPECT_FALSE(fs::exists(at("out/tree/keep.txt")));
}

TEST_F(GlobTree, CopyTreeTurnsDirectoryLinksIntoEmptyDirectoriesAndKeepsDanglingLinks) {
    if (!symlinksWork()) GTEST_SKIP() << "no symbolic links here";
    file("real/in.txt");
    file("src/f.txt", "F");
    fs::create_directory_symlink(at("real"), at("src/dirlink"));
    fs::create_symlink("../nowhere", at("src/dangling"));
    fs::create_symlink("f.txt", at("src/filelink"));
    // Entry types are read through links. A directory link becomes a real directory that stays
    // empty because the walk does not enter it, a file link becomes a regular file, and a link
    // that resolves to nothing is made again as a link.
    ASSERT_TRUE(copyRecursive(at("src"), at("out")));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(at("out/dirlink"))));
    EXPECT_TRUE(fs::is_empty(at("out/dirlink")));
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(at("out/dangling"))));
    // The link text is copied as it stands, not resolved, so a relative target stays relative.
    EXPECT_EQ(fs::read_symlink(at("out/dangling")).string(), "../nowhere");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at("out/filelink"))));
    EXPECT_EQ(read("out/filelink"), "F");

    // A link source is copied by content; a link to a directory is refused.
    ASSERT_TRUE(copyRecursive(at("src/filelink"), at("single")));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(at("single"))));
    EXPECT_FALSE(copyRecursive(at("src/dirlink"), at("single2")));
    // A dangling source resolves to nothing and is refused as missing.
    EXPECT_FALSE(copyRecursive(at("src/dangling"), at("single3")));
}
