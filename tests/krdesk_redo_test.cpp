// krdesk -r: every kr.status below the working directory is deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/ConsoleText.h"
#include "support/ProcessRunner.h"
#include "support/TestFs.h"

using krtest::RunResult;
using krtest::TempDir;

namespace fs = std::filesystem;

namespace {

// Runs krdesk -r in temporary trees and checks exit status, printed text and the files left on
// disk together. redo() starts the program with the tree as both working directory and home.
// walked() and sortedLines() free the expected text from the path separator and the order of the
// walk, while endsWith() checks the closing summary, whose place is fixed. The trees go from ones
// with nothing to delete, through nested records, to links, full directories and missing
// permissions; only the permission test passes a prefix.
RunResult redo(const std::string& cwd, const std::vector<std::string>& prefix = {}) {
    krtest::RunOptions o;
    o.args = {"-r"};
    o.cwd = cwd;
    // A UTF-8 locale, so that Wine maps non-ASCII file names as a terminal would.
    o.env = {{"HOME", cwd}, {"USERPROFILE", cwd}, {"LANG", "C.UTF-8"}};
    o.prefix = prefix;
    return krtest::runKrdeskText(o);
}

// "./a/b" in the separator the program's walk uses.
std::string walked(const std::string& rel) {
    std::string s = "./" + rel;
    // The replacement covers the leading "./" too, so "p/kr.status" becomes ".\p\kr.status" under
    // Wine.
    if (krtest::underWine()) std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// A blank line stays as an empty string and sorts first, while the final newline adds no entry.
// Duplicates are kept, so a record reported twice would fail the comparison.
std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    return lines;
}

bool endsWith(const std::string& text, const std::string& tail) {
    // The size test must come first: with a longer tail the unsigned subtraction would wrap round
    // and compare() would throw.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(RedoMode, TreeWithoutRecords) {
    TempDir t;
    krtest::writeFile(t / "p/p.projkr", "$opt\n");
    krtest::writeFile(t / "p/water/water.xyz", "x");
    // These two names contain kr.status but are not equal to it. They must survive, because the
    // whole name has to match.
    krtest::writeFile(t / "p/water/kr.status.bak", "opt\n");
    krtest::writeFile(t / "p/water/old_kr.status", "opt\n");
    krtest::makeDirs(t / "p/water/opt/deeper");
    RunResult r = redo(t.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "未找到任何 kr.status 文件\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(krtest::exists(t / "p/water/kr.status.bak"));
    EXPECT_TRUE(krtest::exists(t / "p/water/old_kr.status"));

    // A directory without a single entry gives the same message and status as a tree without
    // records.
    TempDir empty;
    RunResult e = redo(empty.path());
    EXPECT_EQ(e.out, "未找到任何 kr.status 文件\n");
    EXPECT_EQ(e.status, 0);
}

TEST(RedoMode, NestedRecordsAndOneInTheWorkingDirectory) {
    TempDir t;
    const std::vector<std::string> records = {
        "kr.status", "p/water/kr.status", "p/ethanol/kr.status", "p/water/opt/kr.status",
        "a/b/c/d/e/kr.status", "名字/kr.status",
    };
    for (const std::string& rel : records) krtest::writeFile(t / rel, "opt\r\nfreq\n");
    krtest::makeDirs(t / "p/empty/kr.status");  // an empty directory of that name goes as well
    krtest::writeFile(t / "p/water/water.xyz", "x");
    krtest::writeFile(t / "p/water/opt/comd", "echo");

    RunResult r = redo(t.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Seven is the six records plus the empty directory p/empty/kr.status. The empty string stands
    // for the blank line before the summary.
    std::vector<std::string> expected = {"", "共删除 7 个 kr.status 文件", "已删除: " + walked("p/empty/kr.status")};
    for (const std::string& rel : records) expected.push_back("已删除: " + walked(rel));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sortedLines(r.out), expected) << r.out;
    // Sorting hid the order of the lines, so this pins the end: whichever record went last, its
    // line ends in kr.status, then come a blank line and the count.
    EXPECT_TRUE(endsWith(r.out, "kr.status\n\n共删除 7 个 kr.status 文件\n")) << r.out;
    for (const std::string& rel : records) EXPECT_FALSE(krtest::exists(t / rel)) << rel;
    EXPECT_FALSE(fs::exists(t / "p/empty/kr.status"));
    EXPECT_EQ(krtest::readFile(t / "p/water/opt/comd"), "echo");
    EXPECT_EQ(krtest::readFile(t / "p/water/water.xyz"), "x");

    RunResult again = redo(t.path());
    EXPECT_EQ(again.out, "未找到任何 kr.status 文件\n");
}

TEST(RedoMode, LinksAreNotFollowedAndFullDirectoriesStay) {
    KR_SKIP_UNDER_WINE("needs symbolic links");
    TempDir outside;
    krtest::writeFile(outside / "kr.status", "opt\n");
    TempDir t;
    krtest::makeDirs(t / "p");
    // The record in outside can be reached only through this link. A walk that followed it would
    // delete that file and count it, giving more than the one deletion expected below.
    fs::create_directory_symlink(outside.path(), t / "p/link");
    fs::create_symlink(outside / "kr.status", t / "p/kr.status");  // a link named kr.status: the link goes
    krtest::writeFile(t / "q/kr.status/inner", "x");                // a directory with content cannot go

    RunResult r = redo(t.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "已删除: ./p/kr.status\n\n共删除 1 个 kr.status 文件\n");
    // rfind with position 0 tests for a prefix. The reason after the dash is left open, and the
    // newline count below limits the output to this one message.
    EXPECT_EQ(r.err.rfind("无法删除: ./q/kr.status - ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(krtest::readFile(outside / "kr.status"), "opt\n");
    EXPECT_TRUE(krtest::isSymlink(t / "p/link"));
    EXPECT_TRUE(krtest::exists(t / "q/kr.status/inner"));
}

TEST(RedoMode, RemovalRefusedAndWalkErrors) {
    KR_SKIP_UNDER_WINE("needs POSIX permissions");
    const auto prefix = krtest::unprivilegedPrefix();
    if (!prefix) GTEST_SKIP() << "cannot run as an unprivileged user here";
    TempDir t;
    t.openToAll();
    // Deleting a file needs write permission on its directory, not on the file. Mode 0555
    // therefore lets the walk list ro but not empty it, while rw allows both.
    krtest::writeFile(t / "ro/kr.status", "opt\n");
    krtest::writeFile(t / "rw/kr.status", "opt\n");
    ::chmod((t / "rw").c_str(), 0777);
    ::chmod((t / "ro").c_str(), 0555);

    RunResult r = redo(t.path(), *prefix);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "已删除: ./rw/kr.status\n\n共删除 1 个 kr.status 文件\n");
    EXPECT_EQ(r.err.rfind("无法删除: ./ro/kr.status - ", 0), 0u) << r.err;
    EXPECT_TRUE(krtest::exists(t / "ro/kr.status"));

    // A directory that cannot be opened ends the walk: no summary line.
    krtest::writeFile(t / "closed/kr.status", "opt\n");
    ::chmod((t / "closed").c_str(), 0);
    // The rights of closed are given back straight after this run and before any check, since the
    // last check has to look inside it.
    RunResult w = redo(t.path(), *prefix);
    ::chmod((t / "closed").c_str(), 0755);
    EXPECT_EQ(w.status, 0);
    // The error must begin the last line, because a refusal for ro may come before it. The search
    // for a newline starts one character before the final one: in "X\nY\n", of size 4, it starts
    // at 2, finds 1, and 1 + 1 is where Y begins. With a single line it finds nothing, and npos +
    // 1 gives 0.
    EXPECT_EQ(w.err.find("文件系统错误: "), w.err.rfind('\n', w.err.size() - 2) + 1) << w.err;
    EXPECT_TRUE(endsWith(w.err, "\n")) << w.err;
    EXPECT_EQ(w.out.find("共删除"), std::string::npos) << w.out;
    EXPECT_EQ(w.out.find("未找到"), std::string::npos) << w.out;
    EXPECT_TRUE(krtest::exists(t / "closed/kr.status"));
}
