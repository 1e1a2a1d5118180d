// Completion records (kr.status) and the log-file completion checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "utils/Logger.h"
#include "utils/PathUtils.h"
#include "utils/Platform.h"
#include "utils/StringUtils.h"
#include "utils/TaskUtils.h"
#include "utils/UtilsTestSupport.h"

namespace fs = std::filesystem;

namespace {

using utilstest::Console;
using utilstest::captureConsole;

// Checks how TaskUtils prunes, queries, extends and deletes kr.status records, which list one task
// name per line, and how it finds termination markers in program logs. The fixture makes a scratch
// directory the working directory before a test and restores the old one afterwards, so relative
// paths and the recursive delete touch only throw-away files. Tests write their input with put,
// call TaskUtils, then compare return values, file bytes or captured console text. Pruning is
// checked twice: against hand-written cases and, on random records, against prunedRecord, a
// deliberately simple second implementation.
class StatusTest : public utilstest::TempTreeTest {
protected:
    StatusTest() : TempTreeTest("krstatus.") {}
    void SetUp() override {
        // The base call comes first because it creates root_, and start_ has to be read before the
        // directory changes or TearDown would have nowhere to return to.
        TempTreeTest::SetUp();
        start_ = Platform::currentDirectory();
        ASSERT_TRUE(Platform::changeDirectory(Platform::fromFsPath(root_)));
    }
    void TearDown() override {
        // Leave the scratch directory before the base class deletes it: Windows refuses to remove
        // a process's current directory, and a later test would otherwise start in a directory
        // that is gone.
        Platform::changeDirectory(start_);
        TempTreeTest::TearDown();
    }
    // Looks at the entry itself without following links, so a dangling link still counts as
    // existing. A failed query puts its error in ec and reads as absent instead of throwing.
    static bool exists(const std::string& p) {
        std::error_code ec;
        return fs::exists(fs::symlink_status(fs::path(p), ec));
    }

    std::string start_;
};

TEST_F(StatusTest, ClearTaskStatusPrunesRecord) {
    struct Case {
        const char* what;
        std::string content;
        std::vector<std::string> names;
        bool deleted;
        std::string after;  // when not deleted
    };
    // A line is compared by its trimmed text but kept with its own bytes. In the first case
    // "opt\r" and "freq" match and go, the empty line goes, and "N-1\r" and "  scan  " stay with
    // their CR and blanks. The given names are not trimmed, so " opt" can never equal a line.
    const std::vector<Case> cases = {
        {"CRLF, blanks and blank lines", "opt\r\nfreq\nN-1\r\n\n  scan  \n", {"opt", "freq"}, false,
         "N-1\r\n  scan  \n"},
        {"last line gets its line feed", "opt\nfreq", {"soc"}, false, "opt\nfreq\n"},
        {"every line of a name goes", "opt\nfreq\nopt\n opt\t\n", {"opt"}, false, "freq\n"},
        {"names are not trimmed", "opt\n", {" opt"}, false, "opt\n"},
        {"names are case-sensitive", "Opt\n", {"opt"}, false, "Opt\n"},
        {"no names: blank lines go", "\n\nopt\n\n", {}, false, "opt\n"},
        {"only the given names", "opt\r\nfreq\n", {"freq", "opt"}, true, ""},
        {"only blank lines", "\n \r\n\t\n", {"opt"}, true, ""},
        {"empty record", "", {"opt"}, true, ""},
        {"only a line feed", "\n", {}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // put writes the file anew, so a case does not depend on whether the one before it deleted
        // the record.
        const std::string record = put("t/kr.status", c.content);
        EXPECT_TRUE(TaskUtils::clearTaskStatus(path("t"), c.names));
        if (c.deleted) {
            EXPECT_FALSE(exists(record));
        } else {
            EXPECT_EQ(read(record), c.after);
        }
    }
}

TEST_F(StatusTest, ClearTaskStatusWithoutRecordOrOddRecord) {
    fs::create_directories(root_ / "none");
    // Having nothing to prune counts as success, both for a directory without a record and for a
    // directory that does not exist.
    EXPECT_TRUE(TaskUtils::clearTaskStatus(path("none"), {"opt"}));
    EXPECT_FALSE(exists(path("none/kr.status"))) << "nothing created";
    EXPECT_TRUE(TaskUtils::clearTaskStatus(path("missing"), {"opt"}));

    // A record that is a directory is no record: left alone.
    put("d/kr.status/inner", "opt\n");
    EXPECT_TRUE(TaskUtils::clearTaskStatus(path("d"), {"opt"}));
    EXPECT_EQ(read(path("d/kr.status/inner")), "opt\n");

    // Paths may use the backslash; the record is joined with one.
    put("w/kr.status", "opt\nfreq\n");
    // On Linux a backslash is an ordinary file-name character, so this passes only if the
    // separator is converted before the file is opened.
    EXPECT_TRUE(TaskUtils::clearTaskStatus(Platform::fromFsPath(root_) + "\\w", {"opt"}));
    EXPECT_EQ(read(path("w/kr.status")), "freq\n");

    // A record that is a link stays a link; its target is rewritten.
    put("l/real.status", "opt\nfreq\n");
    std::error_code ec;
    // Creating links can be refused, for example on Windows without the privilege, so the link
    // checks run only when this succeeds.
    fs::create_symlink("real.status", root_ / "l/kr.status", ec);
    if (!ec) {
        EXPECT_TRUE(TaskUtils::clearTaskStatus(path("l"), {"freq"}));
        // Replacing the path by renaming a new file over it would turn the link into a plain file;
        // this check catches that.
        EXPECT_TRUE(fs::is_symlink(root_ / "l/kr.status"));
        EXPECT_EQ(read(path("l/real.status")), "opt\n");
    }
}

// The pruning rule read word for word: lines cut at line feeds, a line kept
// when its text without blanks, tabs, CRs and LFs at either end is not empty
// and is none of the names (searched one by one). Nothing kept means the
// record goes (nullopt).
std::optional<std::string> prunedRecord(const std::string& content,
                                        const std::vector<std::string>& names) {
    std::string kept;
    bool any = false;
    for (const std::string& l : StringUtils::split(content, '\n')) {
        const std::size_t first = l.find_first_not_of(" \t\r\n");
        // Blank lines are dropped before the name search, so an empty string among the names
        // changes nothing. This also covers an empty piece after the final line feed, and ensures
        // the last-character search below finds something.
        if (first == std::string::npos) continue;
        // For "  scan  " first is 2 and the last match is 5, so the length is 5 - 2 + 1 = 4 and
        // the name is "scan".
        const std::string name = l.substr(first, l.find_last_not_of(" \t\r\n") - first + 1);
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        // The untrimmed line is kept, and a line feed is added even if the last line had none.
        kept += l + "\n";
        any = true;
    }
    if (!any) return std::nullopt;
    return kept;
}

TEST_F(StatusTest, ClearTaskStatusMatchesThePlainRuleOnRandomRecords) {
    const std::vector<std::string> words = {"opt", "freq", "N-1", "sp", "", "opt2"};
    // The empty string is listed twice to make undecorated lines more frequent, here and in the
    // list of endings.
    const std::vector<std::string> before = {"", "", " ", "\t", "  "};
    const std::vector<std::string> after = {"", "", "\r", " ", " \t", "\r\r"};
    // Some entries can never match: " opt" and "sp\r" because lines are trimmed and names are not,
    // "" because blank lines go first, and "x" because no line contains it. "opt" appears twice so
    // that repeated names are common.
    const std::vector<std::string> names = {"opt", "freq", " opt", "sp\r", "", "N-1", "x", "opt"};
    // The fixed seed makes a given build generate the same records on each run, so the round
    // number in a failure message is enough to find the case again.
    std::mt19937 rng(2026);
    auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
    for (int round = 0; round < 400; ++round) {
        std::string content;
        const int count = static_cast<int>(rng() % 9);
        for (int k = 0; k < count; ++k) {
            content += pick(before) + pick(words) + pick(after);
            // Inner lines get a line feed without a draw; the last one goes without it about one
            // time in four, which exercises the unterminated last line.
            if (k + 1 < count || rng() % 4 != 0) content += "\n";
        }
        std::vector<std::string> given;
        for (unsigned k = rng() % 5; k > 0; --k) given.push_back(pick(names));

        const std::string record = put("t/kr.status", content);
        ASSERT_TRUE(TaskUtils::clearTaskStatus(path("t"), given)) << "round " << round;
        const std::optional<std::string> want = prunedRecord(content, given);
        if (want) {
            ASSERT_EQ(read(record), *want) << "round " << round;
        } else {
            ASSERT_FALSE(exists(record)) << "round " << round;
        }
    }
    // Many names at once, repeated ones among them: the look-ups must hold
    // when names share hash slots.
    for (int round = 0; round < 5; ++round) {
        std::vector<std::string> given;
        // 1500 draws from 2000 values must collide often, which supplies the repeated names. The
        // record draws from 4000 values, so about half of its lines carry names that cannot be
        // given and must survive.
        for (int k = 0; k < 1500; ++k) given.push_back("b" + std::to_string(rng() % 2000));
        std::string content;
        for (int k = 0; k < 3000; ++k) content += "b" + std::to_string(rng() % 4000) + "\n";
        const std::string record = put("t/kr.status", content);
        ASSERT_TRUE(TaskUtils::clearTaskStatus(path("t"), given));
        // read gives an empty string for a missing file, so value_or("") covers a deleted record
        // as well.
        ASSERT_EQ(read(record), prunedRecord(content, given).value_or("")) << "round " << round;
    }
}

TEST_F(StatusTest, ClearTaskStatusFailedWriteKeepsRecord) {
    const std::string record = put("t/kr.status", "opt\nfreq\nsoc\n");
    if (!Platform::setFileSizeLimit(4)) GTEST_SKIP() << "no file-size limit here";
    // The pruned text "freq\nsoc\n" is 9 bytes, which does not fit under the limit of 4, so the
    // rewrite has to fail part-way.
    const bool ok = TaskUtils::clearTaskStatus(path("t"), {"opt"});
    // The limit goes back to 0 before the expectations because the test framework may itself write
    // to a file.
    Platform::setFileSizeLimit(0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(read(record), "opt\nfreq\nsoc\n") << "a failed rewrite leaves the old record whole";
}

TEST_F(StatusTest, MarkedRecordKeepsItsMarkAndUtf16RecordIsLeftAlone) {
    const std::string mark = "\xEF\xBB\xBF";
    const std::string record = put("t/kr.status", mark + "opt\r\nfreq\n");
    // The UTF-8 byte-order mark is not part of the first name, so "opt" is found behind it.
    EXPECT_TRUE(TaskUtils::isTaskCompleted(path("t/x.kr"), "opt"));
    EXPECT_TRUE(TaskUtils::clearTaskStatus(path("t"), {"opt"}));
    // The mark belongs to the file and not to its first line, so it outlives the removal of "opt".
    // Once no name is left, the mark alone does not keep the record.
    EXPECT_EQ(read(record), mark + "freq\n");
    EXPECT_TRUE(TaskUtils::clearTaskStatus(path("t"), {"freq"}));
    EXPECT_FALSE(exists(record));

    // The explicit length of 10 is needed because the text contains zero bytes, and a plain C
    // string would end at the first of them.
    const std::string wide("\xFF\xFEo\0p\0t\0\n\0", 10);
    const std::string u16 = put("u/kr.status", wide);
    Console c = captureConsole([&] { EXPECT_FALSE(TaskUtils::clearTaskStatus(path("u"), {"opt"})); });
    EXPECT_NE(c.err.find("UTF-16"), std::string::npos) << c.err;
    EXPECT_EQ(read(u16), wide);
}

TEST_F(StatusTest, IsTaskCompletedAndMark) {
    put("t/kr.status", "opt\r\n  freq \n\nN-1");
    // x.kr is never created: only its directory matters, as that is where the record is looked up.
    const std::string task = path("t/x.kr");
    struct Case {
        std::string name;
        bool done;
    };
    // The empty name is found because this record has a blank line. "freq" matches its indented
    // line, but " freq" does not, since only the line is trimmed.
    for (const Case& c : std::vector<Case>{{"opt", true}, {"freq", true}, {"N-1", true}, {"", true},
                                           {"Opt", false}, {" freq", false}, {"soc", false}}) {
        EXPECT_EQ(TaskUtils::isTaskCompleted(task, c.name), c.done) << "'" << c.name << "'";
    }
    put("u/kr.status", "opt\n");
    EXPECT_FALSE(TaskUtils::isTaskCompleted(path("u/x.kr"), "")) << "no blank line";
    EXPECT_FALSE(TaskUtils::isTaskCompleted(path("none/x.kr"), "opt"));

    // Listed already (also with a trailing CR): nothing appended.
    EXPECT_TRUE(TaskUtils::markTaskAsCompleted(task, "opt"));
    EXPECT_EQ(read(path("t/kr.status")), "opt\r\n  freq \n\nN-1");
    // An empty name is refused for marking, although the query above reports it as done.
    EXPECT_FALSE(TaskUtils::markTaskAsCompleted(task, ""));

    EXPECT_TRUE(TaskUtils::markTaskAsCompleted(path("u/x.kr"), "freq"));
    EXPECT_TRUE(TaskUtils::markTaskAsCompleted(path("u/x.kr"), "freq"));
    EXPECT_EQ(read(path("u/kr.status")), "opt\nfreq\n");

    // Created when missing; the directory must exist.
    fs::create_directories(root_ / "v");
    EXPECT_TRUE(TaskUtils::markTaskAsCompleted(path("v/x.kr"), "opt"));
    EXPECT_EQ(read(path("v/kr.status")), "opt\n");
    EXPECT_FALSE(TaskUtils::markTaskAsCompleted(path("nodir/x.kr"), "opt"));
    EXPECT_FALSE(exists(path("nodir")));

    // A bare task-file name uses the working directory's record.
    EXPECT_TRUE(TaskUtils::markTaskAsCompleted("x.kr", "here"));
    EXPECT_TRUE(TaskUtils::isTaskCompleted("x.kr", "here"));
    EXPECT_EQ(read(path("kr.status")), "here\n");
}

TEST_F(StatusTest, LogCompletionChecks) {
    const std::string orca = "****ORCA TERMINATED NORMALLY****";
    struct Case {
        const char* what;
        std::string log;
        // The Tail values are expected when the second argument is true and only the end of the
        // log is searched, the All values when the whole log is. The completion check also accepts
        // the ORCA marker, which the normal-termination check ignores.
        bool normalTail, normalAll, completionTail, completionAll;
    };
    // The tail is the last three pieces after cutting at line feeds, and a final line feed leaves
    // an empty last piece. "Normal termination\na\nb\n" has four pieces, so its marker is just
    // outside; without the final line feed there are three and it is inside.
    const std::vector<Case> cases = {
        {"marker in last line", "a\nb\n Normal termination of Gaussian\n", true, true, true, true},
        {"marker three lines up, log ends with LF", "Normal termination\na\nb\n", false, true, false, true},
        {"marker two lines up, no final LF", "Normal termination\na\nb", true, true, true, true},
        {"ORCA only", "x\n" + orca + "\n", false, false, true, true},
        {"ORCA far up", orca + "\n1\n2\n3\n", false, false, false, true},
        {"case matters", "normal termination\n", false, false, false, false},
        {"CRLF", "Normal termination\r\n", true, true, true, true},
        {"empty log", "", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string log = put("job.log", c.log);
        EXPECT_EQ(TaskUtils::checkNormalTermination(log, true), c.normalTail);
        EXPECT_EQ(TaskUtils::checkNormalTermination(log, false), c.normalAll);
        EXPECT_EQ(TaskUtils::checkTaskCompletion(log, true), c.completionTail);
        EXPECT_EQ(TaskUtils::checkTaskCompletion(log, false), c.completionAll);
    }
    fs::create_directories(root_ / "dir.log");
    for (const std::string& p : {path("missing.log"), path("dir.log")}) {
        for (bool tail : {true, false}) {
            EXPECT_FALSE(TaskUtils::checkNormalTermination(p, tail)) << p;
            EXPECT_FALSE(TaskUtils::checkTaskCompletion(p, tail)) << p;
        }
    }
}

TEST_F(StatusTest, OrcaCompletionLooksAtLast100Lines) {
    Logger::reset();
    const std::string orca = "****ORCA TERMINATED NORMALLY****";
    std::string lines99, lines100;
    // 98 lines plus the empty piece after the last line feed make 99, so the marker before them is
    // the 100th from the end and still inside. One more line makes it the 101st.
    for (int i = 0; i < 98; ++i) lines99 += "line\n";
    lines100 = lines99 + "line\n";
    // With a final LF the last of the 100 lines is the empty one.
    const std::string inside = put("in.log", orca + "\n" + lines99);
    const std::string outside = put("out.log", orca + "\n" + lines100);
    Console hit = captureConsole([&] { EXPECT_TRUE(TaskUtils::isOrcaTaskCompleted(inside)); });
    EXPECT_EQ(hit.out, "") << "the debug line is not shown by default";
    Console miss = captureConsole([&] { EXPECT_FALSE(TaskUtils::isOrcaTaskCompleted(outside)); });
    EXPECT_EQ(miss.out, "");
    EXPECT_EQ(miss.err, "");

    const std::string empty = put("empty.log", "");
    Console warned = captureConsole([&] { EXPECT_FALSE(TaskUtils::isOrcaTaskCompleted(empty)); });
    // An empty log gives a warning on standard output, while a missing one, below, gives false
    // silently.
    EXPECT_NE(warned.out.find("Log file is empty or unreadable: " + empty), std::string::npos) << warned.out;
    Console missing = captureConsole([&] { EXPECT_FALSE(TaskUtils::isOrcaTaskCompleted(path("missing.log"))); });
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "");
    Logger::reset();
}

TEST_F(StatusTest, RedoAllTasksRemovesEveryRecordBelowWorkingDirectory) {
    put("w/kr.status", "opt\n");
    put("w/p/a/kr.status", "opt\n");
    put("w/p/a/opt/kr.status", "x\n");
    put("w/p/b/keep.txt", "x");
    fs::create_directories(root_ / "w/p/c/kr.status");     // an empty directory goes too
    put("w/p/d/kr.status/inner.txt", "x");                   // a full one cannot go
    // This sits in a directory without a kr.status of its own, because on a case-insensitive file
    // system the two names would be one file.
    put("w/p/KR.STATUS", "x");
    put("w/p/kr.status.bak", "x");
    put("outside/kr.status", "opt\n");
    std::error_code ec;
    fs::create_symlink(root_ / "outside", root_ / "w/p/link", ec);
    const bool haveLink = !ec;
    // redoAllTasks takes no path and walks the working directory, so this limits it to w and
    // leaves "outside" reachable only through the link.
    ASSERT_TRUE(Platform::changeDirectory(path("w")));

    Console o = captureConsole([] { TaskUtils::redoAllTasks(); });
    // Walk order is the platform's: compare the lines as a set.
    std::vector<std::string> lines;
    std::istringstream in(o.out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    const std::string sep = Platform::isWindows() ? "\\" : "/";
    // Four removals are expected: w, p/a, p/a/opt and the empty directory in p/c. The full
    // directory in p/d fails and is not counted. The empty string is the blank line before the
    // total.
    std::vector<std::string> expected = {
        "",
        "已删除: ." + sep + "kr.status",
        "已删除: ." + sep + "p" + sep + "a" + sep + "kr.status",
        "已删除: ." + sep + "p" + sep + "a" + sep + "opt" + sep + "kr.status",
        "已删除: ." + sep + "p" + sep + "c" + sep + "kr.status",
        "共删除 4 个 kr.status 文件",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected) << o.out;
    const std::string tail = "\n\n共删除 4 个 kr.status 文件\n";
    // Without this check a shorter output would make the subtraction below wrap around and substr
    // throw.
    ASSERT_GE(o.out.size(), tail.size());
    // Sorting lost the order, so this confirms separately that the blank line and the total come
    // last.
    EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
    // Searching backwards from position 0 tests for a prefix. The text after the dash is left
    // unchecked because the system's wording varies.
    EXPECT_EQ(o.err.rfind("无法删除: ." + sep + "p" + sep + "d" + sep + "kr.status - ", 0), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_TRUE(exists(path("w/p/d/kr.status/inner.txt")));
    EXPECT_TRUE(exists(path("w/p/KR.STATUS")));
    EXPECT_TRUE(exists(path("w/p/kr.status.bak")));
    EXPECT_TRUE(exists(path("w/p/b/keep.txt")));
    if (haveLink) {
        EXPECT_TRUE(exists(path("outside/kr.status"))) << "links to directories are not followed";
        EXPECT_TRUE(exists(path("w/p/link")));
    }

    // The first pass left only this record, so with it removed the second pass must report that
    // nothing was found.
    fs::remove_all(root_ / "w/p/d");
    Console none = captureConsole([] { TaskUtils::redoAllTasks(); });
    EXPECT_EQ(none.out, "未找到任何 kr.status 文件\n");
    EXPECT_EQ(none.err, "");
}

}  // namespace
