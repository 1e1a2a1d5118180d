/*
 * Checks the PathUtils functions against real files in temporary directories and against tables of
 * path strings. Each test that needs the disk makes its own TempDir, sets files up with put() and
 * looks at them with get(), which use plain streams, so an error in the code under test cannot
 * hide itself. Expected path texts differ by platform: mirrored(), written() and sep adapt them.
 * Tests of links or permissions skip, or leave out checks, where the platform cannot provide what
 * they need.
 */
#include "utils/PathUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "utils/Platform.h"
#include "utils/UtilsTestSupport.h"

namespace fs = std::filesystem;

namespace {

// A fresh directory, removed afterwards; path() is UTF-8 text.
class TempDir {
public:
    TempDir() : dir_(utilstest::freshDir("krutils_path_")) {}
    ~TempDir() {
        std::error_code ec;
        // Some tests take permissions away, and a directory without write permission could not be
        // emptied. Owner rights are added back first; errors go to `ec`, since a destructor must
        // not throw.
        for (auto& e : fs::recursive_directory_iterator(dir_, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    std::string path() const { return Platform::fromFsPath(dir_); }
    // `rel` is written with "/" on both platforms; the path library accepts that on Windows as
    // well.
    std::string operator/(const std::string& rel) const { return Platform::fromFsPath(dir_ / fs::u8path(rel)); }
    const fs::path& fsPath() const { return dir_; }

private:
    fs::path dir_;
};

using utilstest::ScopedCwd;
using utilstest::sep;
using utilstest::written;

void put(const std::string& utf8Path, const std::string& content) {
    // Binary mode keeps Windows from turning "\n" into "\r\n", so the file holds exactly the bytes
    // given.
    std::ofstream out(fs::u8path(utf8Path), std::ios::binary);
    out << content;
}

std::string get(const std::string& utf8Path) {
    std::ifstream in(fs::u8path(utf8Path), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Shows whether a write left a temporary file behind: any extra entry in the directory raises the
// count.
size_t entryCount(const fs::path& dir) {
    size_t n = 0;
    for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

}  // namespace

// The joining rules, written in the Windows form: Linux follows them with
// "/" in the place of "\\" and "\\" in the place of "/".
std::string mirrored(std::string windowsForm) {
    // Swaps the two slashes on Linux, so "dir/" and "x" become "dir\" and "x" there. The case
    // keeps its meaning: a slash that is not the platform's own does not count at the seam.
    if (Platform::isWindows()) return windowsForm;
    for (char& c : windowsForm) {
        if (c == '\\') c = '/';
        else if (c == '/') c = '\\';
    }
    return windowsForm;
}

TEST(PathUtilsTest, JoinPathWritesOneSeparatorAtTheSeam) {
    struct Case { std::string head, tail, expected; };
    const Case cases[] = {
        {"", "", ""},
        {"", "b", "b"},
        {"a", "", "a"},
        {"a", "b", "a\\b"},
        {"a\\", "b", "a\\b"},
        {"a", "\\b", "a\\b"},
        {"a\\", "\\b", "a\\b"},
        {"a\\\\", "\\\\b", "a\\\\\\b"},
        {"dir/", "x", "dir/\\x"},
        {"D:\\w", "x.projkr", "D:\\w\\x.projkr"},
    };
    for (const auto& c : cases) {
        // Inputs and expectation are mirrored alike, so one table serves both platforms. In the
        // case with two separators on each side, one of the four is dropped and three remain.
        EXPECT_EQ(PathUtils::joinPath(mirrored(c.head), mirrored(c.tail)), mirrored(c.expected))
            << c.head << "|" << c.tail;
    }
    // What a Linux user sees: paths a shell takes as they are.
    if (!Platform::isWindows()) {
        EXPECT_EQ(PathUtils::joinPath(".", "p"), "./p");
        EXPECT_EQ(PathUtils::joinPath("/tmp/u/home", "kr/tasks"), "/tmp/u/home/kr/tasks");
    }
}

TEST(PathUtilsTest, LibraryJoinTakesEitherSeparatorAtTheSeam) {
    struct Case { std::string dir, name, expected; };
    const Case cases[] = {
        {"", "", ""},
        {"", "p", "p"},
        {"d", "", "d"},
        {"d", "p", "d" + sep + "p"},
        {"projects/", "p", "projects/p"},
        {"projects\\", "p", "projects\\p"},
        {"d", "/p", "d/p"},
        {"d", "\\p", "d\\p"},
        {"d/", "/p", "d//p"},
        {".", "p", "." + sep + "p"},
    };
    for (const auto& c : cases) {
        // The inputs are not mirrored here, because libraryJoin treats both slashes alike on each
        // platform; only the separator it inserts itself varies, through `sep`.
        EXPECT_EQ(PathUtils::libraryJoin(c.dir, c.name), c.expected) << c.dir << "|" << c.name;
    }
}

TEST(PathUtilsTest, BasenameDirnameExtensionAcceptBothSeparators) {
    struct Case { std::string path, base, dir; };
    const Case cases[] = {
        {"", "", ""},
        {"name", "name", "."},
        {"D:\\dir\\prog.exe", "prog.exe", "D:\\dir"},
        {"D:\\dir\\", "dir", "D:"},
        {"D:\\a", "a", "D:"},
        {"D:\\", "D:", "."},
        {"a/b/", "b", "a"},
        {"a//", "a", "."},
        {"a//b", "b", "a/"},
        {"/", "", "/"},
        {"//", "", "/"},
        {"/a", "a", "/"},
        {"\\x", "x", "/"},
        {"a\\b/c", "c", "a\\b"},
    };
    // The table fixes the corner cases of both functions. For "D:\" the trailing separator is
    // stripped, leaving "D:", which has no separator: the base is "D:" and the directory ".". For
    // "//" the base is empty while the directory is "/".
    for (const auto& c : cases) {
        EXPECT_EQ(PathUtils::getBasename(c.path), c.base) << c.path;
        EXPECT_EQ(PathUtils::getDirname(c.path), c.dir) << c.path;
    }
    const std::pair<std::string, std::string> ext[] = {
        {"a.tar.gz", ".gz"}, {"a.", "."}, {".bashrc", ""}, {"noext", ""},
        {"dir.d/file", ""}, {"dir.d\\f.kr", ".kr"}, {"p/x.projkr/", ".projkr"}, {"", ""},
    };
    // The extension comes from the last component only, so the dot in "dir.d/file" does not count,
    // and a trailing separator, as in "p/x.projkr/", does not hide the extension.
    for (const auto& c : ext) EXPECT_EQ(PathUtils::getExtension(c.first), c.second) << c.first;
}

TEST(PathUtilsTest, AbsolutePathTest) {
    EXPECT_TRUE(PathUtils::isAbsolutePath("D:\\a"));
    EXPECT_TRUE(PathUtils::isAbsolutePath("D:a"));
    EXPECT_TRUE(PathUtils::isAbsolutePath("\\\\srv\\share"));
    EXPECT_FALSE(PathUtils::isAbsolutePath("\\a"));
    EXPECT_FALSE(PathUtils::isAbsolutePath("a\\b"));
    EXPECT_FALSE(PathUtils::isAbsolutePath("D"));
    EXPECT_FALSE(PathUtils::isAbsolutePath(""));
    // Linux also takes a leading "/" as absolute.
    EXPECT_EQ(PathUtils::isAbsolutePath("/etc/x"), !Platform::isWindows());
}

TEST(PathUtilsTest, NormalizePath) {
    // Expected results in the Windows form; every separator in them is
    // written by normalizePath, so Linux has "/" there.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"D:\\a\\.\\b\\..\\c", "D:\\a\\c"},
        {"D:/x//y/", "D:\\x\\y"},
        {"D:\\", "D:\\"},
        {"D:", "D:"},
        {"D:a\\b", "D:a\\b"},
        {"D:\\..\\..", "D:\\"},
        {"\\\\srv\\share\\..\\d", "\\\\srv\\d"},
        {"a/../..", ".."},
        {"../x", "..\\x"},
        {"../../x/..", "..\\.."},
        {".", ""},
        {"a/..", ""},
        {"a\\b/c", "a\\b\\c"},
    };
    for (const auto& c : cases) EXPECT_EQ(PathUtils::normalizePath(c.first), written(c.second)) << c.first;
    // A leading slash: relative on Windows, absolute with prefix "/" on Linux.
    EXPECT_EQ(PathUtils::normalizePath("/etc/x"), Platform::isWindows() ? "etc\\x" : "/etc/x");
    // The same ".." is kept on Windows, where the path is relative, and dropped on Linux, where it
    // is absolute.
    EXPECT_EQ(PathUtils::normalizePath("/../a"), Platform::isWindows() ? "..\\a" : "/a");
    EXPECT_EQ(PathUtils::normalizePath("/home/u\\p.projkr"),
              Platform::isWindows() ? "home\\u\\p.projkr" : "/home/u/p.projkr");
}

TEST(PathUtilsTest, GetAbsolutePath) {
    TempDir tmp;
    // Declared after `tmp`, so it is destroyed first, before the directory that the test made
    // current is removed.
    ScopedCwd keep;
    ASSERT_TRUE(Platform::changeDirectory(tmp.path()));
    put(tmp / "x.projkr", "data");

    const std::string abs = PathUtils::getAbsolutePath("x.projkr");
    EXPECT_TRUE(PathUtils::isAbsolutePath(abs)) << abs;
    EXPECT_EQ(PathUtils::getBasename(abs), "x.projkr");
    EXPECT_TRUE(PathUtils::fileExists(abs)) << abs;
    // "sub" does not exist. The result is right all the same, because ".." is resolved in the text
    // and not on the disk.
    EXPECT_EQ(PathUtils::getAbsolutePath("sub\\..\\x.projkr"), abs);
    EXPECT_EQ(PathUtils::getAbsolutePath(""), PathUtils::getCurrentDirectory());
    // Absolute input is only normalised; the drive prefix stands once.
    EXPECT_EQ(PathUtils::getAbsolutePath("\\\\srv\\s\\p.projkr"), written("\\\\srv\\s\\p.projkr"));
    EXPECT_EQ(PathUtils::getAbsolutePath("D:\\w\\..\\x.projkr"), written("D:\\x.projkr"));
    // The working directory and the relative path meet with one separator.
    EXPECT_EQ(abs, PathUtils::getCurrentDirectory() + sep + "x.projkr");
}

TEST(PathUtilsTest, ExistenceTests) {
    TempDir tmp;
    put(tmp / "f.txt", "x");
    fs::create_directory(tmp.fsPath() / "d");
    EXPECT_TRUE(PathUtils::fileExists(tmp / "f.txt"));
    EXPECT_FALSE(PathUtils::directoryExists(tmp / "f.txt"));
    EXPECT_TRUE(PathUtils::directoryExists(tmp / "d"));
    EXPECT_FALSE(PathUtils::fileExists(tmp / "d"));
    EXPECT_FALSE(PathUtils::fileExists(tmp / "missing"));
    EXPECT_FALSE(PathUtils::directoryExists(tmp / "missing"));
    EXPECT_FALSE(PathUtils::fileExists(""));
    // Both separators reach the file system.
    EXPECT_TRUE(PathUtils::fileExists(tmp.path() + "\\f.txt"));
    EXPECT_TRUE(PathUtils::fileExists(tmp.path() + "/f.txt"));
    // Invalid UTF-8 fails the test instead of reaching the file system.
    EXPECT_FALSE(PathUtils::fileExists(tmp.path() + "\\\xff.txt"));
    EXPECT_FALSE(PathUtils::directoryExists("\xc0\xaf"));

    // A link counts as what it points to.
    std::string err;
    // Making a link may be refused, for example to an ordinary Windows user, so the link checks
    // run only if the first one succeeds. After that the others are expected to work too.
    if (Platform::createSymlink("f.txt", tmp / "link.txt", err)) {
        EXPECT_TRUE(PathUtils::fileExists(tmp / "link.txt"));
        EXPECT_TRUE(Platform::createSymlink("d", tmp / "dlink", err)) << err;
        EXPECT_TRUE(PathUtils::directoryExists(tmp / "dlink"));
        EXPECT_TRUE(Platform::createSymlink("nowhere", tmp / "dangling", err)) << err;
        // A dangling link exists as an entry, but its target does not, and the target is what
        // counts.
        EXPECT_FALSE(PathUtils::fileExists(tmp / "dangling"));
    }
}

TEST(PathUtilsTest, CreateDirectory) {
    TempDir tmp;
    const std::string nested = tmp.path() + "\\a\\b\\c";
    EXPECT_FALSE(PathUtils::createDirectory(nested, false));
    // The failed call without recursion must not leave the outer directory behind.
    EXPECT_FALSE(PathUtils::directoryExists(tmp / "a"));
    EXPECT_TRUE(PathUtils::createDirectory(nested, true));
    EXPECT_TRUE(PathUtils::directoryExists(tmp / "a/b/c"));
    EXPECT_TRUE(PathUtils::createDirectory(nested, false));  // already there
    EXPECT_TRUE(PathUtils::createDirectory(tmp.path() + "/a/n", false));

    put(tmp / "file", "x");
    // A regular file in the place of the directory fails, even with recursion. In the next case
    // the file is the parent: it is not a directory, the recursive call cannot make it one, and
    // the failure is passed up.
    EXPECT_FALSE(PathUtils::createDirectory(tmp / "file", true));
    EXPECT_FALSE(PathUtils::createDirectory(tmp.path() + "\\file\\sub", true));
    EXPECT_FALSE(PathUtils::createDirectory("", true));
    EXPECT_FALSE(PathUtils::createDirectory(tmp.path() + "\\\xfe", true));

    ScopedCwd keep;
    ASSERT_TRUE(Platform::changeDirectory(tmp.path()));
    EXPECT_TRUE(PathUtils::createDirectory("rel\\x", true));
    EXPECT_TRUE(PathUtils::directoryExists(tmp / "rel/x"));
}

TEST(PathUtilsTest, CurrentDirectoryFollowsTheSwitch) {
    TempDir tmp;
    ScopedCwd keep;
    ASSERT_TRUE(Platform::changeDirectory(tmp.path()));
    const std::string cwd = PathUtils::getCurrentDirectory();
    ASSERT_FALSE(cwd.empty());
    // Compares the directories themselves and not their texts, which may differ when the temporary
    // directory is reached through a link or a short name.
    EXPECT_TRUE(fs::equivalent(fs::u8path(cwd), tmp.fsPath()));
}

TEST(PathUtilsTest, ReadAndWriteAreByteForByte) {
    TempDir tmp;
    // The explicit length of 22 keeps the NUL inside, where a plain literal would end. The bytes
    // are ones that text mode on Windows would change: CRLF pairs, and 0x1A, which it takes as the
    // end of the file.
    const std::string content = std::string("line1\r\nline2\n\r\n\0bin\xff\x1a\r", 22) + "end";
    const std::string path = tmp.path() + "\\crlf.kr";
    ASSERT_TRUE(PathUtils::writeStringToFile(path, content));
    std::string back = "old";
    ASSERT_TRUE(PathUtils::readFileToString(path, back));
    EXPECT_EQ(back, content);
    EXPECT_EQ(get(tmp / "crlf.kr"), content);

    // Read then write reproduces a CRLF file exactly.
    put(tmp / "orig.kr", "a\r\nb\r\n\r\n");
    std::string text;
    ASSERT_TRUE(PathUtils::readFileToString(tmp / "orig.kr", text));
    ASSERT_TRUE(PathUtils::writeStringToFile(tmp / "copy.kr", text));
    EXPECT_EQ(get(tmp / "copy.kr"), "a\r\nb\r\n\r\n");

    // Empty file and shrinking content.
    ASSERT_TRUE(PathUtils::writeStringToFile(path, ""));
    // Filled beforehand, so the check shows that reading an empty file replaces the old text
    // instead of leaving it.
    back = "x";
    EXPECT_TRUE(PathUtils::readFileToString(path, back));
    EXPECT_EQ(back, "");

    // A large file goes through whole.
    const std::string big(3 * 1024 * 1024 + 7, 'z');
    ASSERT_TRUE(PathUtils::writeStringToFile(path, big));
    ASSERT_TRUE(PathUtils::readFileToString(path, back));
    EXPECT_EQ(back.size(), big.size());
}

TEST(PathUtilsTest, ReadAndWriteFailures) {
    TempDir tmp;
    std::string out = "untouched";
    EXPECT_FALSE(PathUtils::readFileToString(tmp / "missing", out));
    EXPECT_EQ(out, "untouched");
    EXPECT_FALSE(PathUtils::readFileToString(tmp.path(), out));
    EXPECT_EQ(out, "untouched");
    EXPECT_FALSE(PathUtils::readFileToString("", out));

    // A missing parent is a failure, and the next line checks that the writer did not create it.
    EXPECT_FALSE(PathUtils::writeStringToFile(tmp.path() + "\\nodir\\f.kr", "x"));
    EXPECT_FALSE(PathUtils::directoryExists(tmp / "nodir"));
    fs::create_directory(tmp.fsPath() / "isdir");
    // A directory must not be replaced by a file; it still has to be there afterwards.
    EXPECT_FALSE(PathUtils::writeStringToFile(tmp / "isdir", "x"));
    EXPECT_TRUE(PathUtils::directoryExists(tmp / "isdir"));
    EXPECT_FALSE(PathUtils::writeStringToFile("", "x"));
    EXPECT_FALSE(PathUtils::writeStringToFile(tmp.path() + "\\\xff", "x"));
}

TEST(PathUtilsTest, TextReaderDropsAUtf8MarkAndRefusesUtf16) {
    TempDir tmp;
    struct Case {
        std::string bytes;
        bool read;
        std::string text;
        bool mark;
    };
    const std::vector<Case> cases = {
        {"\xEF\xBB\xBF$opt\r\n", true, "$opt\r\n", true},
        {"\xEF\xBB\xBF", true, "", true},
        {"$opt\n\xEF\xBB\xBF", true, "$opt\n\xEF\xBB\xBF", false},  // only at the very start
        {"\xEF\xBB$", true, "\xEF\xBB$", false},
        {"", true, "", false},
        {"\xFF", true, "\xFF", false},
        {std::string("\xFF\xFE$\0o\0", 6), false, "untouched", false},
        {std::string("\xFE\xFF\0$\0o", 6), false, "untouched", false},
        {"\xFF\xFE", false, "untouched", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a file of its own, since the UTF-16 message appears once per path: with a
        // shared name only the first refused case would print it.
        const std::string path = tmp / ("t" + std::to_string(++n) + ".kr");
        put(path, c.bytes);
        std::string out = "untouched";
        // Starts as the opposite of what is expected, so the later check passes only if the reader
        // really set it.
        bool mark = !c.mark;
        testing::internal::CaptureStderr();
        const bool ok = PathUtils::readTextFile(path, out, &mark);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.read) << c.bytes;
        EXPECT_EQ(out, c.text) << c.bytes;
        // The flag is compared only after a successful read, as a refused file leaves it alone. A
        // success must also print nothing.
        if (ok) {
            EXPECT_EQ(mark, c.mark) << c.bytes;
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(err, "错误: 文件 " + path + " 是 UTF-16 文本，请另存为 UTF-8\n");
        }
        // The byte reader stays byte for byte.
        ASSERT_TRUE(PathUtils::readFileToString(path, out));
        EXPECT_EQ(out, c.bytes);
    }
    std::string out = "untouched";
    EXPECT_FALSE(PathUtils::readTextFile(tmp / "missing", out));
    EXPECT_EQ(out, "untouched");
    // A file read again is not named again.
    testing::internal::CaptureStderr();
    // "t7.kr" is the seventh case, the first with a UTF-16 mark, and was reported in the loop.
    // Cases added before it in the table shift this number.
    EXPECT_FALSE(PathUtils::readTextFile(tmp / "t7.kr", out));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // The rewrite puts the mark back in front, and only when asked.
    const std::string path = tmp / "w.kr";
    ASSERT_TRUE(PathUtils::writeTextFile(path, "define:\n", true));
    // The literal is split because a hex escape takes in every hex digit after it: unsplit, the
    // "def" of "define" would become part of "\xBF".
    EXPECT_EQ(get(path), "\xEF\xBB\xBF" "define:\n");
    ASSERT_TRUE(PathUtils::writeTextFile(path, "define:\n", false));
    EXPECT_EQ(get(path), "define:\n");
}

TEST(PathUtilsTest, WriteReplacesAtomicallyAndLeavesNoTemporaryFile) {
    TempDir tmp;
    const std::string path = tmp / "task.kr";
    put(path, "old content\n");
    ASSERT_TRUE(PathUtils::writeStringToFile(path, "new"));
    EXPECT_EQ(get(path), "new");
    // One entry means the new content replaced the old file and no temporary file stayed; the
    // fresh file below makes it two.
    EXPECT_EQ(entryCount(tmp.fsPath()), 1u);
    ASSERT_TRUE(PathUtils::writeStringToFile(tmp / "fresh.kr", "n"));
    EXPECT_EQ(entryCount(tmp.fsPath()), 2u);
}

TEST(PathUtilsTest, WriteKeepsPermissionBits) {
    TempDir tmp;
    const std::string path = tmp / "script.sh";
    put(path, "#!/bin/sh\n");
    const fs::path p = fs::u8path(path);
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec |
                           fs::perms::group_read, fs::perm_options::replace);
    // Read back from the file system instead of using the bits just asked for, because a platform
    // may keep only some of them.
    const fs::perms before = fs::status(p).permissions();
    ASSERT_TRUE(PathUtils::writeStringToFile(path, "#!/bin/sh\necho hi\n"));
    EXPECT_EQ(fs::status(p).permissions(), before);
    EXPECT_EQ(get(path), "#!/bin/sh\necho hi\n");
}

TEST(PathUtilsTest, WriteFollowsASymbolicLinkAndKeepsTheLink) {
    TempDir tmp;
    fs::create_directory(tmp.fsPath() / "proj");
    fs::create_directory(tmp.fsPath() / "proj" / "mol");
    put(tmp / "proj/p.projkr", "template v1\n");
    std::string err;
    // The link's target is relative to the directory holding the link, so from "proj/mol" the text
    // "../p.projkr" means "proj/p.projkr".
    if (!Platform::createSymlink("../p.projkr", tmp / "proj/mol/mol.kr", err)) {
        ASSERT_TRUE(Platform::isWindows()) << err;  // Linux must manage
        GTEST_SKIP() << "no symbolic links here: " << err;
    }
    ASSERT_TRUE(PathUtils::writeStringToFile(tmp.path() + "\\proj\\mol\\mol.kr", "template v2\n"));
    EXPECT_TRUE(fs::is_symlink(fs::u8path(tmp / "proj/mol/mol.kr")));
    // The link must still hold the same relative text, not merely lead to the same file.
    // generic_string gives "/" on both platforms.
    EXPECT_EQ(fs::read_symlink(fs::u8path(tmp / "proj/mol/mol.kr")).generic_string(), "../p.projkr");
    EXPECT_EQ(get(tmp / "proj/p.projkr"), "template v2\n");
    // "proj" holds the template and "mol", and "mol" holds only the link, so a temporary file left
    // beside either the link or its target would show.
    EXPECT_EQ(entryCount(tmp.fsPath() / "proj"), 2u);
    EXPECT_EQ(entryCount(tmp.fsPath() / "proj" / "mol"), 1u);

    // A dangling link gets its target created.
    ASSERT_TRUE(Platform::createSymlink("made.kr", tmp / "proj/dangling.kr", err)) << err;
    // Writing through the link creates "made.kr" next to it, and the link itself stays a link.
    ASSERT_TRUE(PathUtils::writeStringToFile(tmp / "proj/dangling.kr", "m"));
    EXPECT_TRUE(fs::is_symlink(fs::u8path(tmp / "proj/dangling.kr")));
    EXPECT_EQ(get(tmp / "proj/made.kr"), "m");
}

// Permission bits only bind an unprivileged user. When the tests run with
// privileges (CI runs as root), this test runs itself again as nobody.
TEST(PathUtilsTest, PermissionsStillDecide) {
    // Set in the environment of the second run. If that run still finds itself able to write, it
    // fails at the assertion below instead of starting yet another one.
    const char* kChildFlag = "KRUTILS_UNPRIVILEGED_CHILD";
    TempDir tmp;
    const std::string ro = tmp / "ro.kr";
    put(ro, "keep me");
    fs::permissions(fs::u8path(ro), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
    bool privileged;
    {
        // Tries what the permission bits forbid. Append mode leaves the content alone if the open
        // succeeds, and the inner block closes the file before the test goes on.
        std::ofstream probe(fs::u8path(ro), std::ios::app);
        privileged = probe.is_open();
    }
    if (privileged) {
        ASSERT_EQ(std::getenv(kChildFlag), nullptr) << "still privileged after dropping rights";
        if (Platform::isWindows()) GTEST_SKIP() << "privileged user: permission bits do not stop writes";
        if (Platform::runShell("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv";
        const std::string self = Platform::executablePath();
        // The flag is set for this one command, and the filter limits the second run to this test.
        // The path of the test program is quoted, as it may contain spaces.
        const int rc = Platform::runShell(std::string(kChildFlag) +
                                          "=1 setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                          Platform::quoteForShell(self) +
                                          " --gtest_filter=PathUtilsTest.PermissionsStillDecide");
        EXPECT_EQ(rc, 0) << "the unprivileged run failed";
        // The checks below would mean nothing for a privileged user, so the exit status of the
        // second run stands for them.
        return;
    }
    // A target that cannot be opened for writing fails and stays as it was.
    EXPECT_FALSE(PathUtils::writeStringToFile(ro, "replaced"));
    EXPECT_EQ(get(ro), "keep me");
    // The refused write must not leave a temporary file next to the target either.
    EXPECT_EQ(entryCount(tmp.fsPath()), 1u);

    // In a directory that takes no new files the file is rewritten in place.
    fs::create_directory(tmp.fsPath() / "locked");
    const std::string inLocked = tmp / "locked/f.kr";
    put(inLocked, "old");
    // Read and execute without write: files inside can be reached and opened, but no entry can be
    // added, so a temporary file beside the target is impossible.
    fs::permissions(tmp.fsPath() / "locked", fs::perms::owner_read | fs::perms::owner_exec,
                    fs::perm_options::replace);
    // Probes whether the platform enforces the lock. Where a new file can be made anyway, the
    // check for rewriting in place is left out.
    const bool canCreate = PathUtils::writeStringToFile(tmp / "locked/new.kr", "n");
    if (!canCreate) {  // the directory really is locked
        EXPECT_TRUE(PathUtils::writeStringToFile(inLocked, "new content"));
        EXPECT_EQ(get(inLocked), "new content");
    }
    // Gives write permission back so that the directory can be emptied at the end.
    fs::permissions(tmp.fsPath() / "locked", fs::perms::owner_all, fs::perm_options::replace);
}

TEST(PathUtilsTest, WriteThroughAHardLinkReachesBothNames) {
    TempDir tmp;
    put(tmp / "a.kr", "one");
    std::error_code ec;
    fs::create_hard_link(fs::u8path(tmp / "a.kr"), fs::u8path(tmp / "b.kr"), ec);
    if (ec) GTEST_SKIP() << "no hard links here: " << ec.message();
    ASSERT_TRUE(PathUtils::writeStringToFile(tmp / "b.kr", "two"));
    // Renaming a new file over "b.kr" would cut it off from "a.kr", which would then still read
    // "one". Both names showing "two" proves that the shared file itself was written.
    EXPECT_EQ(get(tmp / "a.kr"), "two");
    EXPECT_EQ(get(tmp / "b.kr"), "two");
}

TEST(PathUtilsTest, FailedWriteLeavesTheOldFileWhole) {
    TempDir tmp;
    const std::string path = tmp / "big.kr";
    const std::string old = "original\r\ncontent\r\n";
    put(path, old);
    if (!Platform::setFileSizeLimit(4096)) GTEST_SKIP() << "no file-size limit on this platform";
    // 100000 bytes against a limit of 4096, so the write has to fail partway and not at the
    // opening of the file.
    const bool ok = PathUtils::writeStringToFile(path, std::string(100000, 'x'));
    // Lifted before any check, so that neither the checks nor later tests run under the limit.
    Platform::setFileSizeLimit(0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(get(path), old);
    EXPECT_EQ(entryCount(tmp.fsPath()), 1u);  // the temporary file is gone
    EXPECT_TRUE(PathUtils::writeStringToFile(path, std::string(100000, 'x')));  // limit lifted
}

TEST(PathUtilsTest, ReadLastLines) {
    TempDir tmp;
    struct Case { std::string content; std::uint64_t count; bool ok; std::vector<std::string> lines; };
    const Case cases[] = {
        {"a\nb\n", 2, true, {"b", ""}},
        {"a\r\nb", 2, true, {"a", "b"}},
        {"x", 5, true, {"x"}},
        {"\nx\n", 5, true, {"x", ""}},  // an empty first line is not delivered
        {"1\n2\n3\n4", 2, true, {"3", "4"}},
        {"a\r\n\r\nb\r\n", 3, true, {"", "b", ""}},
        {"", 2, false, {}},
        {"a\n", 0, true, {}},
    };
    for (const auto& c : cases) {
        put(tmp / "f.log", c.content);
        // Starts with an old entry to show that the list is cleared in every case, including the
        // empty file, where the call fails.
        std::vector<std::string> out{"stale"};
        // Lines are counted by line feeds, so a final one yields an empty last line.
        // "a\r\n\r\nb\r\n" with count 3 gives "", "b" and "", and "a" is no longer reached.
        EXPECT_EQ(PathUtils::readLastLines(tmp / "f.log", c.count, out), c.ok) << c.content;
        EXPECT_EQ(out, c.lines) << c.content;
    }
    std::vector<std::string> out;
    EXPECT_FALSE(PathUtils::readLastLines(tmp.path(), 2, out));
    EXPECT_FALSE(PathUtils::readLastLines(tmp / "missing", 2, out));

    // Lines longer than a block and many blocks.
    std::string big;
    for (int i = 0; i < 3000; ++i) big += "line " + std::to_string(i) + "\n";
    // At 10000 characters the line spans more than two 4096-byte blocks, so it has to be pieced
    // together across block borders. It ends in CRLF, and the file's last line has no line end at
    // all.
    const std::string longLine(10000, 'L');
    big += longLine + "\r\nlast";
    put(tmp / "big.log", big);
    ASSERT_TRUE(PathUtils::readLastLines(tmp / "big.log", 3, out));
    EXPECT_EQ(out, (std::vector<std::string>{"line 2999", longLine, "last"}));
}

TEST(PathUtilsTest, ReadLastLine) {
    TempDir tmp;
    const std::pair<std::string, std::string> cases[] = {
        {"a\nb\n\n", "b"}, {"a\r\nb\r\n\r\n", "b"}, {"\n\n", ""}, {"", ""}, {"only", "only"},
    };
    for (const auto& c : cases) {
        put(tmp / "f.txt", c.first);
        std::string out = "stale";
        // Success means that the file could be read, not that a line was found: the empty file
        // also returns true, with "stale" replaced by "".
        EXPECT_TRUE(PathUtils::readLastLine(tmp / "f.txt", out));
        EXPECT_EQ(out, c.second);
    }
    std::string out;
    EXPECT_FALSE(PathUtils::readLastLine(tmp / "missing", out));
    EXPECT_FALSE(PathUtils::readLastLine(tmp.path(), out));
}

TEST(PathUtilsTest, MoveFile) {
    TempDir tmp;
    put(tmp / "src.txt", "payload\r\n");
    // Neither "new" nor "deeper" exists yet, so the move has to create both. The backslashes must
    // work as separators on Linux too.
    const std::string dest = tmp.path() + "\\new\\deeper\\dst.txt";
    ASSERT_TRUE(PathUtils::moveFile(tmp / "src.txt", dest));
    EXPECT_FALSE(PathUtils::fileExists(tmp / "src.txt"));
    EXPECT_EQ(get(tmp / "new/deeper/dst.txt"), "payload\r\n");

    // An existing destination is replaced.
    put(tmp / "src2.txt", "second");
    ASSERT_TRUE(PathUtils::moveFile(tmp / "src2.txt", dest));
    EXPECT_EQ(get(tmp / "new/deeper/dst.txt"), "second");

    EXPECT_FALSE(PathUtils::moveFile(tmp / "missing", tmp / "x"));
    EXPECT_FALSE(PathUtils::moveFile(tmp / "new", tmp / "x"));  // not a regular file
    put(tmp / "blocker", "file");
    put(tmp / "src3.txt", "s");
    // The destination's parent is a regular file, so the move stops before any rename or copy, and
    // the source has to be still in place.
    EXPECT_FALSE(PathUtils::moveFile(tmp / "src3.txt", tmp.path() + "\\blocker\\x.txt"));
    EXPECT_TRUE(PathUtils::fileExists(tmp / "src3.txt"));
}
