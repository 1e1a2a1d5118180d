/*
 * Checks the Platform functions by their visible results: strings returned, files made, exit
 * statuses and the process environment. Tests that run on both systems branch on isWindows() where
 * the expected text differs, and tests of one shell's quoting skip themselves on the other. Much
 * of what is touched belongs to the whole process (std::cin's and std::cout's buffers, the working
 * directory, environment variables), so a test that changes it has to put it back before it ends.
 * The shell tests hand a built line to a real shell and compare what the shell printed, while the
 * cmd tests compare the line's text.
 */
#include "utils/Platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "utils/UtilsTestSupport.h"

namespace fs = std::filesystem;

namespace {

using utilstest::ScopedCwd;
using utilstest::freshDir;

// Every value readKey() gives for `input` fed through std::cin's buffer,
// up to and including the -1 of the end of input.
std::vector<int> keysFrom(const std::string& input) {
    std::istringstream feed(input);
    // rdbuf() with an argument also clears the stream's error state, so an end of input met in one
    // case does not carry over to the next. The old buffer must be back before `feed` goes out of
    // scope, or std::cin would keep a pointer to a destroyed buffer.
    std::streambuf* old = std::cin.rdbuf(feed.rdbuf());
    std::vector<int> keys;
    // The bound turns a readKey() that never reports the end into a failed comparison instead of a
    // hang; the longest list expected here has 9 values.
    for (int i = 0; i < 64; ++i) {
        const int k = Platform::readKey();
        keys.push_back(k);
        if (k == -1) break;
    }
    std::cin.rdbuf(old);
    return keys;
}

}  // namespace

TEST(PlatformTest, Utf8Validity) {
    // A \x escape swallows every hex digit that follows it, so a plain letter placed right after
    // one must lie outside a-f, as the "z" in the last entry does.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xe4\xbb\xbb\xe5\x8a\xa1", true},   // 任务
        {"\xc3\xa9", true},
        {"\xf0\x9f\x98\x80", true},           // U+1F600
        {"\xf4\x8f\xbf\xbf", true},           // U+10FFFF
        {"\xff", false},
        {"\x80", false},                      // stray continuation
        {"\xc3", false},                      // cut short
        {"\xc0\xaf", false},                  // overlong "/"
        {"\xe0\x80\xaf", false},              // overlong
        {"\xed\xa0\x80", false},              // surrogate
        {"\xf4\x90\x80\x80", false},          // above U+10FFFF
        {"\xe4\xbb", false},
        {"a\xe4\xbbz", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Platform::isValidUtf8(c.first), c.second) << c.first;
}

TEST(PlatformTest, PathConversion) {
    // The starting value shows that a failed conversion leaves the output alone: on Linux
    // toFsPath() returns before it assigns anything.
    fs::path p("untouched");
    EXPECT_FALSE(Platform::toFsPath("bad\xff", p));
    EXPECT_EQ(p, fs::path("untouched"));

    // No listed name matches this text or a leading part of it, so on Linux the backslash counts
    // as a typed separator and becomes "/".
    ASSERT_TRUE(Platform::toFsPath("dir\\sub/f.kr", p));
    if (Platform::isWindows()) {
        EXPECT_EQ(p.wstring(), L"dir\\sub/f.kr");
    } else {
        EXPECT_EQ(p.string(), "dir/sub/f.kr");
    }
    const std::string chinese = "\xe4\xbb\xbb\xe5\x8a\xa1/\xc3\xa9.kr";
    ASSERT_TRUE(Platform::toFsPath(chinese, p));
    EXPECT_EQ(Platform::fromFsPath(p), chinese);
    EXPECT_EQ(p.filename(), fs::u8path("\xc3\xa9.kr"));
}

TEST(PlatformTest, PlatformRulesOfPaths) {
    EXPECT_EQ(Platform::hasRootSlashPrefix("/etc"), !Platform::isWindows());
    EXPECT_FALSE(Platform::hasRootSlashPrefix("etc"));
    EXPECT_FALSE(Platform::hasRootSlashPrefix(""));
}

TEST(PlatformTest, QuoteForShell) {
    EXPECT_EQ(Platform::quoteForShell(""), "\"\"");
    EXPECT_EQ(Platform::quoteForShell("a b"), "\"a b\"");
    EXPECT_EQ(Platform::quoteForShell("say \"x\""), "\"say \\\"x\\\"\"");
    if (Platform::isWindows()) {
        EXPECT_EQ(Platform::quoteForShell("C:\\dir\\ $x `y` %p%"), "\"C:\\dir\\ $x `y` %p%\"");
    } else {
        EXPECT_EQ(Platform::quoteForShell("/d\\ $x `y`"), "\"/d\\\\ \\$x \\`y\\`\"");
    }
}

TEST(PlatformTest, QuotedTextReachesTheShellUnchanged) {
    if (Platform::isWindows()) GTEST_SKIP() << "cmd.exe has no echo-to-file check here";
    const fs::path dir = freshDir("krutils_quote_");
    // Both forms of command substitution are in the text; if the shell ran either, touch would
    // leave a file in the current directory. The quotes and the lone backslash show whether any
    // byte is lost or doubled on the way.
    const std::string nasty = "$(touch pwned) `touch pwned2` \"q\" \\ end";
    const std::string out = Platform::fromFsPath(dir / "out.txt");
    // The value is an argument of '%s' and not the format itself, since printf would interpret a
    // backslash or "%" in its format.
    ASSERT_EQ(Platform::runShell("printf '%s' " + Platform::quoteForShell(nasty) + " > " +
                                 Platform::quoteForShell(out)), 0);
    std::ifstream in(dir / "out.txt", std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, nasty);
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    fs::remove_all(dir);
}

TEST(PlatformTest, RunShellGivesTheExitStatus) {
    EXPECT_EQ(Platform::runShell("exit 0"), 0);
    // On Linux std::system() gives a wait status, where exit 3 is 768; runShell() has to unpack it
    // to give 3.
    EXPECT_EQ(Platform::runShell("exit 3"), 3);
}

TEST(PlatformTest, DirectorySwitch) {
    ScopedCwd keep;
    const fs::path dir = freshDir("krutils_cd_");
    const std::string before = Platform::currentDirectory();
    ASSERT_FALSE(before.empty());
    // Three ways to fail on Linux: chdir() refuses the missing directory, toFsPath() refuses the
    // invalid bytes, and an empty path is turned down before any conversion. None of them may move
    // the process.
    EXPECT_FALSE(Platform::changeDirectory(Platform::fromFsPath(dir / "missing")));
    EXPECT_FALSE(Platform::changeDirectory("bad\xff"));
    EXPECT_FALSE(Platform::changeDirectory(""));
    EXPECT_EQ(Platform::currentDirectory(), before);
    ASSERT_TRUE(Platform::changeDirectory(Platform::fromFsPath(dir)));
    // Compares the directories themselves and not their texts, because getcwd() gives a path with
    // symbolic links resolved, which `dir` need not be.
    EXPECT_TRUE(fs::equivalent(fs::u8path(Platform::currentDirectory()), dir));
    // The process has to leave the directory before it is removed; Windows refuses to delete a
    // current directory, and on Linux getcwd() would fail afterwards.
    ASSERT_TRUE(Platform::changeDirectory(before));
    fs::remove_all(dir);
}

TEST(PlatformTest, CommandLineArgumentsAreUtf8Texts) {
    // Writable arrays, because argv is a char** and string literals are const.
    char a0[] = "prog", a1[] = "-m", a2[] = "\xe4\xbb\xbb";
    char* argv[] = {a0, a1, a2, nullptr};
    const auto args = Platform::commandLineArguments(3, argv);
    ASSERT_FALSE(args.empty());
    for (const auto& a : args) EXPECT_TRUE(Platform::isValidUtf8(a)) << a;
    // Windows reads the process's own command line instead of argv.
    if (!Platform::isWindows()) {
        EXPECT_EQ(args, (std::vector<std::string>{"prog", "-m", "\xe4\xbb\xbb"}));
    }
}

TEST(PlatformTest, ExecutablePath) {
    const std::string exe = Platform::executablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(fs::is_regular_file(fs::u8path(exe))) << exe;
    // Ties the test to the name of the test program: its path must contain "utils_tests".
    EXPECT_NE(exe.find("utils_tests"), std::string::npos) << exe;
}

TEST(PlatformTest, EnvironmentBlockAndSetEnv) {
    const std::string name = "KRUTILS_PLATFORM_VAR";
    // The value holds a "=" of its own, so the entry reads NAME=a=b c and only the first "=" ends
    // the name.
    ASSERT_TRUE(Platform::setEnv(name, "a=b c"));
    bool found = false;
    for (const auto& e : Platform::environmentBlock()) found = found || e == name + "=a=b c";
    EXPECT_TRUE(found);
    ASSERT_NE(std::getenv(name.c_str()), nullptr);
    EXPECT_STREQ(std::getenv(name.c_str()), "a=b c");
    EXPECT_TRUE(Platform::unsetEnv(name));
    EXPECT_EQ(std::getenv(name.c_str()), nullptr);
    // rfind() from position 0 can match only at the start, so it gives 0 for an entry that begins
    // with the name and npos for any other.
    for (const auto& e : Platform::environmentBlock()) EXPECT_NE(e.rfind(name + "=", 0), 0u);
}

TEST(PlatformTest, KeysFromAPipedBuffer) {
    // An arrow key fills two places in `keys`, 224 and then its code, because readKey() returns
    // one value per call. Bytes that form no complete sequence come back one by one, as "\x1b["
    // does with 27 and then '['.
    struct Case { std::string input; std::vector<int> keys; };
    const Case cases[] = {
        {"", {-1}},
        {"ab\n", {'a', 'b', '\n', -1}},
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {224, 72, 224, 80, 224, 77, 224, 75, -1}},
        {"\x1bOA\x1bOB\x1bOC\x1bOD", {224, 72, 224, 80, 224, 77, 224, 75, -1}},
        {"\x1b", {27, -1}},                        // lone Esc at the end
        {"\x1bq", {27, 'q', -1}},                  // Esc, then a plain key
        {"\x1b\x1b[A", {27, 224, 72, -1}},
        {"\x1b[", {27, '[', -1}},                  // cut-off sequence
        {"\x1b[1;5C", {224, 77, -1}},              // ctrl+right reads as right
        {"\x1b[3~x", {224, 83, 'x', -1}},          // delete
        {"\x1b[15~x", {'x', -1}},                  // unknown key is skipped
        {"\xe4\xbb\xbb", {0xe4, 0xbb, 0xbb, -1}},  // bytes, not signed chars
    };
    for (const auto& c : cases) {
        // PrintToString() writes control bytes as escapes, so a failure message does not send the
        // key sequences to the terminal.
        EXPECT_EQ(keysFrom(c.input), c.keys) << testing::PrintToString(c.input);
    }
}

TEST(PlatformTest, KeysAndLinesShareOneBuffer) {
    std::istringstream feed("\x1b[Bname\nq");
    std::streambuf* old = std::cin.rdbuf(feed.rdbuf());
    // Two calls use up Esc [ B, and getline() must then find "name" whole. That holds only if
    // readKey() takes no byte beyond the sequence and keeps none to itself. The checks wait until
    // std::cin has its own buffer back.
    const int k1 = Platform::readKey();
    const int k2 = Platform::readKey();
    std::string line;
    std::getline(std::cin, line);
    const int k3 = Platform::readKey();
    std::cin.rdbuf(old);
    EXPECT_EQ(k1, 224);
    EXPECT_EQ(k2, 80);
    EXPECT_EQ(line, "name");
    EXPECT_EQ(k3, 'q');
}

TEST(PlatformTest, SymlinkCreationIsChecked) {
    const fs::path dir = freshDir("krutils_link_");
    { std::ofstream(dir / "target.kr") << "x"; }
    std::string err;
    // The target is stored as given and resolved from the link's own directory, so the relative
    // "target.kr" names the file beside the link, and read_symlink() gives back the same text.
    const bool ok = Platform::createSymlink("target.kr", Platform::fromFsPath(dir / "link.kr"), err);
    if (ok) {
        EXPECT_TRUE(err.empty());
        EXPECT_TRUE(fs::is_symlink(dir / "link.kr"));
        EXPECT_EQ(fs::read_symlink(dir / "link.kr"), fs::path("target.kr"));
        // A second link of the same name is refused.
        EXPECT_FALSE(Platform::createSymlink("target.kr", Platform::fromFsPath(dir / "link.kr"), err));
        EXPECT_FALSE(err.empty());
    } else {
        // Only Windows may refuse (Wine reports success but makes nothing).
        EXPECT_TRUE(Platform::isWindows()) << err;
        EXPECT_FALSE(err.empty());
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link.kr")));
    }
    EXPECT_FALSE(Platform::createSymlink("target.kr", Platform::fromFsPath(dir / "no_dir" / "l.kr"), err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(Platform::createSymlink("t", "bad\xff", err));
    fs::remove_all(dir);
}

TEST(PlatformTest, ClearScreenAndConsoleSetUp) {
    std::ostringstream out;
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());
    // Runs while std::cout is captured, so the comparison below also shows that setupConsole()
    // writes nothing there.
    Platform::setupConsole();
    if (!Platform::isWindows()) Platform::clearScreen();
    std::cout.rdbuf(old);
    EXPECT_EQ(out.str(), Platform::isWindows() ? "" : "\x1b[H\x1b[2J");
}

// Keys and lines from a real pipe on standard input: the test runs itself
// again with the keys piped in, and the child reads them from std::cin.
TEST(PlatformTest, KeysAndLinesFromARealPipe) {
    const char* kChildFlag = "KRUTILS_PIPE_CHILD";
    // The variable tells the child from the parent; without this branch each run would start
    // another. It is set as a prefix of the one command in the pipeline, so the parent's
    // environment does not change.
    if (std::getenv(kChildFlag) != nullptr) {
        std::string line;
        ASSERT_TRUE(std::getline(std::cin, line));
        EXPECT_EQ(line, "first");
        std::vector<int> keys;
        // Esc [ A and Esc [ 1;5 D give two values each and 'q' gives one, which makes five; the
        // next getline() must start exactly at "second line".
        for (int i = 0; i < 5; ++i) keys.push_back(Platform::readKey());
        EXPECT_EQ(keys, (std::vector<int>{224, 72, 224, 75, 'q'}));
        ASSERT_TRUE(std::getline(std::cin, line));
        EXPECT_EQ(line, "second line");
        EXPECT_EQ(Platform::readKey(), 27);  // lone Esc, then the end
        EXPECT_EQ(Platform::readKey(), -1);
        return;
    }
    if (Platform::isWindows()) GTEST_SKIP() << "needs a POSIX shell to pipe the keys";
    // The doubled backslashes leave \n and \033 for the shell's printf to expand. A pipeline's
    // status is that of its last command, so rc is the child's own test result.
    const int rc = Platform::runShell(
        "printf 'first\\n\\033[A\\033[1;5Dqsecond line\\n\\033' | " + std::string(kChildFlag) + "=1 " +
        Platform::quoteForShell(Platform::executablePath()) +
        " --gtest_filter=PlatformTest.KeysAndLinesFromARealPipe");
    EXPECT_EQ(rc, 0) << "the piped run failed";
}

namespace {

// `command` with each "[v]" in it standing for `value`.
Platform::ShellCommand withValue(const std::string& command, const std::string& value) {
    std::vector<Platform::ShellValue> values;
    // The search resumes behind each placeholder, so the ranges come out ascending and apart, as
    // commandWithValues() needs: it copies the typed text from the last end to the next begin.
    // "x[v]y" gives the single range 1 to 4.
    for (std::size_t at = command.find("[v]"); at != std::string::npos; at = command.find("[v]", at + 3)) {
        values.push_back({at, at + 3, value});
    }
    return Platform::commandWithValues(command, values);
}

}  // namespace

TEST(PlatformTest, ValuesReachTheShellAsThemselvesWhateverTheQuoting) {
    if (Platform::isWindows()) GTEST_SKIP() << "the POSIX shell's quoting";
    const fs::path dir = freshDir("krutils_place_");
    const std::string out = Platform::fromFsPath(dir / "out.txt");
    const std::string pwned = Platform::fromFsPath(dir / "pwned");
    // Holds a space, a semicolon, both kinds of quote, both substitution forms, a backslash, a
    // dollar and a line end. Read as shell text, it would create the `pwned` file.
    const std::string value = "a b;'\"$(touch " + pwned + ")`touch " + pwned + "`\\$HOME\nz";
    // printf repeats '[%s]' for each argument, so a value split into several words would print
    // several pairs of brackets.
    const std::string v = "[" + value + "]";
    struct Case {
        std::string form;
        std::string printed;
        bool bashOnly;
    };
    // Each form puts the placeholder in another quoting place. For \[v] the reference starts with
    // a line end, which joins the typed backslash as a line continuation, so neither is printed.
    // Inside one backquote pair "${KRDESK_V1}" is written "\${KRDESK_V1}", inside two
    // "\\\${KRDESK_V1}". After a value in $'...' the reopened quotes are plain, hence the second
    // \t stays two characters.
    const std::vector<Case> cases = {
        {"[v]", v, false},
        {"\"[v]\"", v, false},
        {"'[v]'", v, false},
        {"x[v]y", "[x" + value + "y]", false},
        {"--out=[v]", "[--out=" + value + "]", false},
        {"\"pre [v].out\"", "[pre " + value + ".out]", false},
        {"'pre [v].out'", "[pre " + value + ".out]", false},
        {"\\[v]", v, false},
        {"\"\\[v]\"", "[\\" + value + "]", false},
        {"\"$(printf %s [v])\"", v, false},
        {"\"$(printf %s \"[v]\")\"", v, false},
        {"\"$(printf %s \"$(printf %s \"[v]\")\")\"", v, false},
        {"\"`printf %s [v]`\"", v, false},
        {"\"`printf %s '[v]'`\"", v, false},
        {"\"`printf %s \\\"[v]\\\"`\"", v, false},
        {"\"`printf %s \"\\`printf %s [v]\\`\"`\"", v, false},
        {"\"`printf %s \"\\`printf %s \\\\\"[v]\\\\\"\\`\"`\"", v, false},
        {"\"${x:-\"[v]\"}\"", v, false},
        {"\"$(case [v] in *) printf %s \"[v]\";; esac)\"", v, false},
        {"x\"[v]\"'[v]'y", "[x" + value + value + "y]", false},
        {"x # [v]", "[x]", false},
        {"$'[v]'", v, true},
        {"$'\\t[v]\\t'", "[\t" + value + "\\t]", true},
        {"$'it\\'s [v]'", "[it's " + value + "]", true},
    };
    for (const std::string shell : {"sh", "bash"}) {
        for (const Case& c : cases) {
            // The $'...' forms run in bash alone, since sh may be a shell that does not know them.
            if (c.bashOnly && shell != "bash") continue;
            const Platform::ShellCommand command = withValue(c.form, value);
            EXPECT_EQ(command.refusal, "");
            // One variable is enough even for the form with two placeholders, because equal values
            // share it.
            ASSERT_EQ(command.environment.size(), 1u) << c.form;
            EXPECT_EQ(command.environment[0], std::make_pair(std::string("KRDESK_V1"), value));
            EXPECT_EQ(command.line.find("touch"), std::string::npos) << command.line;
            // The redirection comes first because the form with "#" would turn anything appended
            // behind it into a comment. It also empties the file, so each run reads only its own
            // output.
            const std::string line = "exec > '" + out + "'; printf '[%s]' " + command.line;
            ASSERT_TRUE(Platform::setEnv("KRDESK_V1", value));
            // Passing the line in a variable avoids another layer of quoting: the outer shell
            // expands "$KR_TEST_LINE" once, without reading its value as shell text, and gives it
            // whole to the shell under test.
            ASSERT_TRUE(Platform::setEnv("KR_TEST_LINE", line));
            EXPECT_EQ(Platform::runShell(shell + " -c \"$KR_TEST_LINE\""), 0) << line;
            std::ifstream in(out, std::ios::binary);
            std::stringstream got;
            got << in.rdbuf();
            EXPECT_EQ(got.str(), c.printed) << shell << ": " << c.form << "\n" << line;
            EXPECT_FALSE(fs::exists(pwned)) << line;
        }
    }
    Platform::unsetEnv("KRDESK_V1");
    Platform::unsetEnv("KR_TEST_LINE");
    fs::remove_all(dir);
}

TEST(PlatformTest, EachValueHasOneVariable) {
    if (Platform::isWindows()) GTEST_SKIP() << "cmd.exe takes the values in the line";
    // The ranges cover the three bracketed parts of the line. Variables are numbered by the first
    // appearance of a value, so the second "a" refers to KRDESK_V1 again.
    std::vector<Platform::ShellValue> values = {{0, 3, "a"}, {4, 7, "b c"}, {8, 11, "a"}};
    const Platform::ShellCommand command = Platform::commandWithValues("[1] [2] [3]", values);
    EXPECT_EQ(command.line, "\"${KRDESK_V1}\" \"${KRDESK_V2}\" \"${KRDESK_V1}\"");
    const std::vector<std::pair<std::string, std::string>> want = {{"KRDESK_V1", "a"}, {"KRDESK_V2", "b c"}};
    EXPECT_EQ(command.environment, want);
}

TEST(PlatformTest, ValuesInsertedForTheirPlaceInCmd) {
    if (!Platform::isWindows()) GTEST_SKIP() << "cmd.exe's quoting";
    // Values for cmd stand in the line itself, so the environment must stay empty.
    auto line = [](const std::string& command, const std::string& value) {
        const Platform::ShellCommand c = withValue(command, value);
        EXPECT_EQ(c.refusal, "") << value;
        EXPECT_TRUE(c.environment.empty());
        return c.line;
    };
    EXPECT_EQ(line("echo [v].out", "r&d"), "echo \"r&d\".out");
    EXPECT_EQ(line("echo \"[v].out\"", "r&d"), "echo \"r&d.out\"");
    EXPECT_EQ(line("echo \"a\" [v]", "r&d"), "echo \"a\" \"r&d\"");
    // The typed caret takes the first quote as a plain character, so a second one is needed to
    // open the quoting around "&".
    EXPECT_EQ(line("echo ^[v]", "r&d"), "echo ^\"\"r&d\"");
    EXPECT_EQ(line("echo ^\"[v]", "r&d"), "echo ^\"\"r&d\"");
    EXPECT_EQ(line("echo '[v]'", "m&mkdir W&x"), "echo '\"m&mkdir W&x\"'");
    // cmd splits a batch file's arguments at "," ";" and "=".
    EXPECT_EQ(line("x.bat [v] [v]", "water,dimer"), "x.bat \"water,dimer\" \"water,dimer\"");
    EXPECT_EQ(line("x.bat [v]", "c=o"), "x.bat \"c=o\"");
    EXPECT_EQ(line("x.bat [v]", "a;b"), "x.bat \"a;b\"");
    EXPECT_EQ(line("[v] -x", "Z:\\s c\\r.exe"), "\"Z:\\s c\\r.exe\" -x");
    // Without a space or another character that cmd treats specially, the value goes in without
    // quotes.
    EXPECT_EQ(line("[v] -x", "Z:\\s\\r-1_a+b@c.exe"), "Z:\\s\\r-1_a+b@c.exe -x");
    // No "%" of a value pairs with another into a variable cmd would expand.
    EXPECT_EQ(line("x.exe [v]", "a%OS%b"), "x.exe \"a\"%\"OS\"%\"b\"");
    EXPECT_EQ(line("x.exe \"pre [v]\"", "a%OS%b"), "x.exe \"pre a\"%\"OS\"%\"b\"");
    // A quote or a line end in a value is refused with a reason, so these cases cannot go through
    // line(), which expects no refusal.
    for (const std::string bad : {"a\"b", "a\nb", "a\rb"}) {
        const Platform::ShellCommand c = withValue("echo [v]", bad);
        EXPECT_NE(c.refusal, "") << bad;
    }
}
