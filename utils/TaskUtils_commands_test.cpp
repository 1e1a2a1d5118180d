#include "utils/TaskUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "utils/PathUtils.h"
#include "utils/Platform.h"
#include "utils/UtilsTestSupport.h"

namespace fs = std::filesystem;

namespace {

using utilstest::Console;
using utilstest::withConsole;

// Keeps root_ as both the scratch tree and the current directory during a test, so a relative file
// written by a stray command lands where the test can look for it.
class TaskUtilsCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::canonical(utilstest::freshDir("krcmd."));
        // The starting directory has to be read before the switch on the next line, as TearDown
        // returns to it.
        start_ = Platform::currentDirectory();
        ASSERT_TRUE(Platform::changeDirectory(text(root_)));
    }
    void TearDown() override {
        // Leave the tree before deleting it, because some platforms refuse to remove a directory
        // that is in use as the working directory.
        Platform::changeDirectory(start_);
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    static std::string text(const fs::path& p) { return Platform::fromFsPath(p); }
    fs::path make(const std::string& rel) {
        fs::create_directories(root_ / rel);
        return root_ / rel;
    }
    static void touch(const fs::path& p) { std::ofstream(p) << "x"; }
    bool inDirectory(const fs::path& p) {
        std::error_code ec;
        // fs::equivalent compares the directories themselves, not their spelling, so separators or
        // links in the path do not matter. With ec set the result is false instead of an
        // exception.
        return fs::equivalent(fs::current_path(), p, ec);
    }

    fs::path root_;
    std::string start_;
};

using Indexes = std::vector<int>;

// Each row gives a typed line, the number of items on offer and the 0-based indexes expected. The
// rows cover separators, signs, trailing text, int overflow, duplicates and counts of zero or
// less. In "3-5" only the leading 3 is read, giving {2}, so there are no ranges. In "2147483648
// 99999999999999999999 2" the first two pieces do not fit an int and are skipped, but the 2 still
// counts.
TEST(TaskUtilsSelection, IndexListAnswers) {
    struct Case {
        std::string line;
        int count;
        Indexes expected;
    };
    const std::vector<Case> cases = {
        {"3,1 3", 5, {0, 2}},
        {"0 6 -1 x", 5, {}},
        {"2abc", 5, {1}},
        {"1,,2", 5, {0, 1}},
        {"3-5", 5, {2}},
        {"", 5, {}},
        {"1\t2", 5, {0}},
        {"1\xEF\xBC\x8C" "2", 5, {0}},  // full-width comma: one piece
        {"+3", 5, {2}},
        {"1.9", 5, {0}},
        {"  5  4 ", 5, {3, 4}},
        {"\v2", 5, {1}},
        {"2\r", 5, {1}},
        {"+ 3", 5, {2}},
        {"+", 5, {}},
        {"+-2 --1 -", 5, {}},
        {"2147483647 1", 5, {0}},
        {"2147483648 99999999999999999999 2", 5, {1}},
        {"1 2 3", 0, {}},
        {"1", -3, {}},
        {"5,4,3,2,1,1", 3, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        Indexes got;
        const Console io = withConsole(c.line + "\n", [&] { got = TaskUtils::getUserSelection("Pick", c.count); });
        EXPECT_EQ(got, c.expected) << "'" << c.line << "' count " << c.count;
        // The prompt is printed once whatever the answer: bad pieces are dropped silently and the
        // user is not asked again.
        EXPECT_EQ(io.out, "Pick\nInput index (e.g. 1 2 3 or 1,2,3): ");
    }
}

TEST(TaskUtilsSelection, IndexListAtEndOfInput) {
    // The starting value 7 makes sure that the empty result comes from the call and not from the
    // initial state.
    Indexes got = {7};
    withConsole("", [&] { got = TaskUtils::getUserSelection("Pick", 5); });
    EXPECT_TRUE(got.empty());
    // A last line without a line end still counts.
    withConsole("2", [&] { got = TaskUtils::getUserSelection("Pick", 5); });
    EXPECT_EQ(got, (Indexes{1}));
}

TEST_F(TaskUtilsCommandsTest, SelectTaskFileSingleAndNone) {
    const fs::path one = make("one");
    touch(one / "only.kr");
    touch(one / "other.txt");
    std::string got;
    // No input is supplied: with a single match the path must come back without a question, which
    // the empty output below confirms.
    Console io = withConsole("", [&] { got = TaskUtils::selectTaskFile(text(one)); });
    EXPECT_EQ(PathUtils::getBasename(got), "only.kr");
    EXPECT_TRUE(fs::equivalent(fs::u8path(got), one / "only.kr"));
    EXPECT_EQ(io.out, "");
    EXPECT_EQ(io.err, "");

    const fs::path upper = make("upper");
    // Neither name may match: "x.KR" differs in case and "kr" has no dot. The answer "1" is
    // offered but there is nothing to choose.
    touch(upper / "x.KR");
    touch(upper / "kr");
    io = withConsole("1\n", [&] { got = TaskUtils::selectTaskFile(text(upper)); });
    EXPECT_EQ(got, "");
    EXPECT_EQ(io.err, "错误：未找到.kr文件\n");
    EXPECT_EQ(io.out, "");

    // No file-type test: a directory named like a task file counts, and so
    // does an entry named only ".kr".
    const fs::path odd = make("odd");
    make("odd/x.kr");
    io = withConsole("", [&] { got = TaskUtils::selectTaskFile(text(odd)); });
    EXPECT_EQ(PathUtils::getBasename(got), "x.kr");
    const fs::path dotOnly = make("dotonly");
    touch(dotOnly / ".kr");
    io = withConsole("", [&] { got = TaskUtils::selectTaskFile(text(dotOnly)); });
    EXPECT_EQ(PathUtils::getBasename(got), ".kr");
}

TEST_F(TaskUtilsCommandsTest, SelectTaskFileErrors) {
    std::string got = "x";
    Console io = withConsole("", [&] { got = TaskUtils::selectTaskFile(text(root_ / "missing")); });
    EXPECT_EQ(got, "");
    // Calling rfind with position 0 is a starts-with test. The text after the prefix comes from
    // the library and differs between platforms, so below only its presence is checked.
    EXPECT_EQ(io.err.rfind("文件系统错误: ", 0), 0u) << io.err;
    EXPECT_GT(io.err.size(), std::string("文件系统错误: \n").size());
    EXPECT_EQ(io.err.back(), '\n');

    // The bytes FF and FE never occur in valid UTF-8, so this text names no usable path.
    io = withConsole("", [&] { got = TaskUtils::selectTaskFile(std::string("\xFF\xFE")); });
    EXPECT_EQ(got, "");
    EXPECT_EQ(io.err.rfind("文件系统错误: ", 0), 0u) << io.err;
}

TEST_F(TaskUtilsCommandsTest, SelectTaskFileNumberedChoice) {
    const fs::path dir = make("many");
    for (const char* f : {"a.kr", "b.kr", "c.kr"}) touch(dir / f);
    touch(dir / "d.txt");

    // Listed order is the platform's; read it back from the listing.
    auto listed = [](const std::string& out) {
        std::vector<std::string> names;
        std::istringstream lines(out);
        std::string line;
        // n moves on only when a line starts with the number expected next, so the header and
        // prompt lines are passed over: "1. " is sought first, then "2. ", and so on.
        for (int n = 1; std::getline(lines, line);) {
            const std::string prefix = std::to_string(n) + ". ";
            if (line.rfind(prefix, 0) == 0) {
                names.push_back(line.substr(prefix.size()));
                ++n;
            }
        }
        return names;
    };
    const std::string header = "\n找到多个kr文件:\n";
    const std::string ask = "\n请选择要使用的kr文件 (输入序号): ";
    const std::string invalid = "无效的选择，请重试\n";

    // All of these spellings mean 2: leading space, a plus sign, trailing text and a carriage
    // return are tolerated.
    for (const std::string answer : {"2", "2 zzz", " 2", "+2", "2\r"}) {
        std::string got;
        const Console io = withConsole(answer + "\n", [&] { got = TaskUtils::selectTaskFile(text(dir)); });
        const auto names = listed(io.out);
        // An ASSERT is needed here because names[1] and names[2] are read right after it.
        ASSERT_EQ(names.size(), 3u) << io.out;
        EXPECT_EQ(PathUtils::getBasename(got), names[1]) << "answer '" << answer << "'";
        EXPECT_EQ(io.out, header + "1. " + names[0] + "\n2. " + names[1] + "\n3. " + names[2] + "\n" + ask);
        EXPECT_EQ(io.err, "");
    }

    std::string got;
    Console io = withConsole("\n0\n4\n-1\ntwo\n3\n", [&] { got = TaskUtils::selectTaskFile(text(dir)); });
    auto names = listed(io.out);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(PathUtils::getBasename(got), names[2]);
    std::string expected = header + "1. " + names[0] + "\n2. " + names[1] + "\n3. " + names[2] + "\n";
    // Five answers are refused: the empty line, 0, 4, -1 and "two". Each costs one prompt and one
    // refusal, and the sixth prompt takes the 3. The list itself is not printed again.
    for (int i = 0; i < 5; ++i) expected += ask + invalid;
    expected += ask;
    EXPECT_EQ(io.out, expected);

    // End of input ends the asking with "" and no further message.
    io = withConsole("x\n", [&] { got = "unset"; got = TaskUtils::selectTaskFile(text(dir)); });
    EXPECT_EQ(got, "");
    names = listed(io.out);
    EXPECT_EQ(io.out, header + "1. " + names[0] + "\n2. " + names[1] + "\n3. " + names[2] + "\n" + ask +
                          invalid + ask);
    io = withConsole("", [&] { got = TaskUtils::selectTaskFile(text(dir)); });
    EXPECT_EQ(got, "");
}

// Only exit status 0 counts as success. Blank commands are refused before a shell is started,
// while surrounding spaces do not stop a real command.
TEST_F(TaskUtilsCommandsTest, CommandsAndExitStatus) {
    EXPECT_TRUE(TaskUtils::runSystemCommand("exit 0"));
    EXPECT_FALSE(TaskUtils::runSystemCommand("exit 3"));
    EXPECT_TRUE(TaskUtils::runSystemCommand(" exit 0 "));
    EXPECT_FALSE(TaskUtils::runSystemCommand(""));
    EXPECT_FALSE(TaskUtils::runSystemCommand(" \t \r\n"));
    EXPECT_FALSE(TaskUtils::runSystemCommand("kr-no-such-command-here"));
}

// Ctrl-C and Ctrl-\\ end the child (the shell itself, or the shell passing on
// its child's end); everything else is a success or a failure.
TEST_F(TaskUtilsCommandsTest, CommandEndTellsAnInterruptFromAFailure) {
    using TaskUtils::CommandEnd;
    const fs::path work = make("ends");
    const std::string dir = text(work);
    EXPECT_EQ(TaskUtils::runCommandIn(dir, "exit 0"), CommandEnd::Succeeded);
    EXPECT_EQ(TaskUtils::runCommandIn(dir, "exit 1"), CommandEnd::Failed);
    EXPECT_EQ(TaskUtils::runCommandIn(dir, "  "), CommandEnd::Failed);
    EXPECT_EQ(TaskUtils::runCommandIn(text(root_ / "missing"), "exit 0"), CommandEnd::Failed);
    if (Platform::isWindows()) {
        EXPECT_EQ(TaskUtils::runCommandIn(dir, "exit -1073741510"), CommandEnd::Interrupted);
        EXPECT_EQ(TaskUtils::runCommandIn(dir, "exit 130"), CommandEnd::Failed);
    } else {
        for (const std::string interrupt : {"kill -INT $$", "kill -QUIT $$", "exit 130", "exit 131",
                                            "sh -c 'kill -INT $$'; exit $?"}) {
            EXPECT_EQ(TaskUtils::runCommandIn(dir, interrupt), CommandEnd::Interrupted) << interrupt;
        }
        for (const std::string failure : {"kill -TERM $$", "kill -HUP $$", "exit 129", "exit 2"}) {
            EXPECT_EQ(TaskUtils::runCommandIn(dir, failure), CommandEnd::Failed) << failure;
        }
        // A shell that goes on after its child's interrupt decides the end.
        EXPECT_EQ(TaskUtils::runCommandIn(dir, "sh -c 'kill -INT $$'; exit 0"), CommandEnd::Succeeded);
    }
    EXPECT_TRUE(inDirectory(root_));
}

TEST_F(TaskUtilsCommandsTest, ExecuteCommandInDirectory) {
    // The space in the name is deliberate: the directory is entered by a direct call and not
    // through the shell, so it needs no quoting.
    const fs::path work = make("work dir");
    EXPECT_TRUE(TaskUtils::executeCommand(text(work), "echo x> marker.txt"));
    // The command wrote to a relative name, so finding the file here proves that it ran inside
    // work.
    EXPECT_TRUE(fs::exists(work / "marker.txt"));
    EXPECT_TRUE(inDirectory(root_));

    // A failing command: false, and still back where we started.
    EXPECT_FALSE(TaskUtils::executeCommand(text(work), "exit 1"));
    EXPECT_TRUE(inDirectory(root_));

    // Blank command or a directory that cannot be entered: nothing runs.
    EXPECT_FALSE(TaskUtils::executeCommand(text(work), "  \t"));
    EXPECT_FALSE(TaskUtils::executeCommand(text(root_ / "missing"), "echo x> ran.txt"));
    EXPECT_FALSE(TaskUtils::executeCommand(std::string("\xFF\xFE"), "echo x> ran.txt"));
    // root_ is the current directory, so a command run in spite of the failed switch would have
    // left ran.txt here.
    EXPECT_FALSE(fs::exists(root_ / "ran.txt"));
    EXPECT_TRUE(inDirectory(root_));

    // Backslash-joined directory paths work on every platform.
    make("work dir/sub");
    EXPECT_TRUE(TaskUtils::executeCommand(PathUtils::joinPath(text(work), "sub"), "echo x> m2.txt"));
    EXPECT_TRUE(fs::exists(work / "sub" / "m2.txt"));
}

// The command deletes the directory that executeCommand has to return to. The command itself
// succeeds, so the result is still true, and the process stays in work.
TEST_F(TaskUtilsCommandsTest, ExecuteCommandWhenSwitchBackFails) {
    const fs::path gone = make("gone");
    const fs::path work = make("work");
    ASSERT_TRUE(Platform::changeDirectory(text(gone)));
    // Quoting keeps the path a single shell argument even if the scratch directory's path contains
    // spaces.
    const std::string removeGone = "rmdir " + TaskUtils::quoteShellArgument(text(gone));
    EXPECT_TRUE(TaskUtils::executeCommand(text(work), removeGone));
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(inDirectory(work));
}

TEST_F(TaskUtilsCommandsTest, ExecuteCommandFromALongWorkingDirectory) {
    // Over 259 bytes of UTF-8 (but few characters): still readable and
    // returned to, although PathUtils::getCurrentDirectory gives up there.
    std::string part;
    // Each character takes 3 bytes, so one part has 45 * 3 = 135 bytes, and two parts with a
    // separator have 271, above 259 even without the root. Splitting the name in two keeps each
    // part below the usual 255-byte limit for one file name.
    for (int i = 0; i < 45; ++i) part += "\xE6\xB1\x89";
    const fs::path longDir = root_ / fs::u8path(part) / fs::u8path(part);
    fs::create_directories(longDir);
    const fs::path work = make("work");
    // Guards the premise of the test: with a shorter path the checks below would pass without
    // showing anything.
    ASSERT_GT(text(longDir).size(), 259u);
    ASSERT_TRUE(Platform::changeDirectory(text(longDir)));
    EXPECT_TRUE(TaskUtils::executeCommand(text(work), "echo x> marker.txt"));
    EXPECT_TRUE(fs::exists(work / "marker.txt"));
    EXPECT_TRUE(inDirectory(longDir));
}

// The result is wrapped in double quotes and inner quotes get a backslash. An empty text becomes a
// pair of quotes, so the shell still sees an argument. The percent sign passes through unchanged.
TEST(TaskUtilsQuoting, DoubleQuotes) {
    EXPECT_EQ(TaskUtils::quoteShellArgument(""), "\"\"");
    EXPECT_EQ(TaskUtils::quoteShellArgument("my project"), "\"my project\"");
    EXPECT_EQ(TaskUtils::quoteShellArgument("say \"hi\""), "\"say \\\"hi\\\"\"");
    EXPECT_EQ(TaskUtils::quoteShellArgument("\"\""), "\"\\\"\\\"\"");
    EXPECT_EQ(TaskUtils::quoteShellArgument("50% done"), "\"50% done\"");
}

}  // namespace
