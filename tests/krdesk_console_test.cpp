// What a person at a terminal sees and types, Chinese included: the programs
// run on a pseudo-terminal (under Wine that makes a real Windows console),
// and their redirected output is compared byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/ProcessRunner.h"
#include "support/Pty.h"
#include "support/RunCopy.h"
#include "support/TestFs.h"

namespace {

using krtest::PtyResult;
using krtest::PtyStep;

// The screen without its CSI escape sequences.
std::string withoutEscapes(const std::string& screen) {
    // Copies the text except for sequences that begin with ESC and [. An ESC followed by anything
    // else is kept, and a sequence cut off by the end of the text is dropped.
    std::string out;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        if (screen[i] == '\x1b' && i + 1 < screen.size() && screen[i + 1] == '[') {
            // Steps over ESC and [, then up to the final byte, which lies between 0x40 and 0x7e.
            // In "a\x1b[2Jb" the index goes from 1 to 3, passes the 2 and stops at the J.
            i += 2;
            while (i < screen.size() && !(screen[i] >= 0x40 && screen[i] <= 0x7e)) ++i;
            // The index rests on the final byte, and the loop's own increment moves past it. The
            // example therefore yields "ab".
            continue;
        }
        out += screen[i];
    }
    return out;
}

// Home and working directory are two separate temporary directories. Tests place files with put(),
// run a program in dir with a list of steps and read the results back with get(). The template
// path tpl is relative, so it is found only by runs that start in dir itself.
class Console : public ::testing::Test {
protected:
    std::map<std::string, std::string> env() const {
        // Wine takes the Unix side's file names and environment in the
        // locale's character set.
        return {{"HOME", home.path()},     {"USERPROFILE", home.path()}, {"LANG", "C.UTF-8"},
                {"TERM", "xterm"},         {"KELVRUN_TEMPLATE_PATH", "tpl"}};
    }
    // Each step pairs a text to wait for on the screen with the keys to send once it appears.
    // Empty keys only wait. Values in extra replace those of env().
    PtyResult krdesk(const std::vector<std::string>& args, const std::vector<PtyStep>& steps,
                     std::map<std::string, std::string> extra = {}) const {
        std::map<std::string, std::string> e = env();
        for (const auto& kv : extra) e[kv.first] = kv.second;
        return krtest::runKrdeskInPty(args, dir.path(), e, steps);
    }
    void put(const std::string& rel, const std::string& content) const {
        krtest::writeFile(dir / rel, content);
    }
    std::string get(const std::string& rel) const { return krtest::readFile(dir / rel); }

    // A runner that records its first two arguments as "[1] [2]" in args.txt
    // of the directory it runs in: a batch file under Wine, a shell script on
    // Linux.
    std::string recorder(const std::string& rel) const {
        // %~1 removes surrounding quotes, as the shell does on Linux, so both runners record the
        // same text. The path is given without extension, and the returned one has it added.
        if (krtest::underWine()) {
            put(rel + ".bat", "@echo [%~1] [%~2]> args.txt\r\n");
            return rel + ".bat";
        }
        put(rel + ".sh", "#!/bin/sh\necho \"[$1] [$2]\" > args.txt\n");
        // A newly written file is not executable, and the script is started directly by its path.
        krtest::makeExecutable(dir / (rel + ".sh"));
        return rel + ".sh";
    }

    krtest::TempDir home;
    krtest::TempDir dir;
};

// This is a macro because a failing ASSERT must return from the test itself; inside a function it
// would leave only that function. It prints the step that was never reached and the screen so far.
#define ASSERT_RAN(r) \
    ASSERT_FALSE((r).timedOut) << "waiting for: " << (r).failedStep << "\n" << (r).screen

TEST_F(Console, UsageTextShowsAsUtf8) {
    const PtyResult r = krdesk({"-h"}, {});
    ASSERT_RAN(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.screen.find("用法:"), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("删除当前目录及子目录下的所有kr.status文件"), std::string::npos);
    // Latin-1 readings of UTF-8 bytes ("ç”¨æ³•" for "用法") never appear.
    EXPECT_EQ(r.screen.find("\xc3\xa7"), std::string::npos);
}

TEST_F(Console, TemplateDirectoryWithAChineseName) {
    put("模板库/几何/opt.kr", "$opt\n    %keywords \"opt\"\n");
    const PtyResult r = krdesk({"-l"}, {}, {{"KELVRUN_TEMPLATE_PATH", "模板库"}});
    ASSERT_RAN(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.screen.find("可用模板:"), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("几何"), std::string::npos) << r.screen;
}

TEST_F(Console, ChineseProjectNameTypedAtTheBatchPrompt) {
    put("water.xyz", "3\n\nO 0 0 0\nH 0 0 1\nH 0 1 0\n");
    put("opt.kr", "$opt\n");
    // Enter arrives from a terminal as \r. The task path "." puts the project directly into dir.
    const PtyResult r = krdesk({"-b"}, {{"请输入项目名", "苯环\r"}}, {{"KELVRUN_TASK_PATH", "."}});
    ASSERT_RAN(r);
    EXPECT_EQ(r.status, 0);
    // A failed project also ends with status 0, so the error text has to be looked for as well.
    EXPECT_EQ(r.screen.find("创建项目失败"), std::string::npos) << r.screen;
    // The typed name appears twice in this path, as the directory and as the template file, so
    // both must have kept the characters.
    EXPECT_EQ(get("苯环/苯环.projkr"), "$opt\n");
    EXPECT_TRUE(krtest::exists(dir / "苯环/water/water.xyz"));
}

// Walks through the selector: a space marks the template, v asks for the value of func, and after
// any key Enter leads on to the output name. The typed value contains a blank and Chinese text.
// The last step sends q, without which the selector would wait for more keys.
TEST_F(Console, SelectorTitleAndAChineseVariableValue) {
    put("tpl/A/opt.kr", "$opt\n    %keywords \"opt [func]\"\n");
    // Wine's console redraws only the cells that change, and blanks as
    // cursor moves: each step waits for text without blanks that is new.
    const PtyResult r = krdesk({"-i"}, {
                                           {"交互式模板选择器", ""},
                                           {"退出", " "},
                                           {"✓", "v"},
                                           {"回车保持不变", "B3LYP 水\r"},
                                           {"按任意键继续", "x"},
                                           {"操作说明", "\r"},
                                           {"请输入输出文件名", "结果\r"},
                                           {"任务文件已生成", ""},
                                           {"按任意键继续编辑", "q"},
                                       });
    ASSERT_RAN(r);
    EXPECT_EQ(r.status, 0);
    // The extension is added to the typed name. The value goes into a define block at the top
    // while the placeholder [func] stays in the body.
    EXPECT_EQ(get("结果.kr"), "define:\n  func: B3LYP 水\n\n$opt\n    %keywords \"opt [func]\"\n");
}

TEST_F(Console, QuotedProgramWithQuotedArgumentsRunsThroughExec) {
    put("p/p.projkr", "$opt\n");
    put("p/water/water.kr", "");
    // The opt directory must exist beforehand: the command is run inside it, as the place of
    // args.txt shows.
    krtest::makeDirs(dir / "p/water/opt");
    const std::string script = recorder("a b/r");
    // The whole command is one argument of krdesk and has two quoted parts, a program path with a
    // blank and a parameter with a blank.
    const std::string command = "\"" + krtest::hostPath(dir / script) + "\" \"x y\"";
    const PtyResult r = krdesk({"p/p.projkr", "-n", "opt", "--exec", command}, {});
    ASSERT_RAN(r);
    EXPECT_EQ(r.status, 0) << r.screen;
    // An empty second field shows that "x y" arrived as one argument. The line end is that of the
    // platform's echo.
    EXPECT_EQ(get("p/water/opt/args.txt"), krtest::underWine() ? "[x y] []\r\n" : "[x y] []\n");
}

TEST_F(Console, QuotedScriptWithQuotedPlaceholderRunsThroughUpdate) {
    put("p/p.projkr", "$opt\n");
    put("p/water/water.kr", "");
    krtest::makeDirs(dir / "p/water/opt");
    // The returned name is not needed, because the script is chosen by number from the directory
    // given in KELVRUN_SCRIPTS_PATH.
    recorder("s c r/r");
    std::map<std::string, std::string> e = env();
    e["KELVRUN_SCRIPTS_PATH"] = krtest::hostPath(dir / "s c r");
    const PtyResult r = krtest::runKrdeskInPty(
        {"-u"}, dir / "p", e,
        {{"operate:", "1\r"}, {"Choice(1/2):", "2\r"}, {"Command?", "\"[1]\" \"[inputname] 水\"\r"},
         {"executed", ""}, {"1/1", ""}});
    ASSERT_RAN(r);
    EXPECT_EQ(r.status, 0);
    // For the task opt of water, [inputname] becomes opt_water. Together with the text behind it,
    // it must remain one argument, so the second field is empty.
    EXPECT_EQ(get("p/water/opt/args.txt"),
              krtest::underWine() ? "[opt_water 水] []\r\n" : "[opt_water 水] []\n");
}

TEST_F(Console, InterruptInTheSelectorGivesTheTerminalBack) {
    KR_SKIP_UNDER_WINE("the console there is Wine's own; its rendering is not the program's");
    put("tpl/A/opt.kr", "$opt\n");
    const PtyResult r = krdesk({"-i"}, {{"退出", "\x03"}});
    ASSERT_RAN(r);
    // 130 is 128 plus 2, the number of SIGINT, which is what a shell reports for a program ended
    // by Ctrl-C.
    EXPECT_EQ(r.status, 130);
    EXPECT_TRUE(r.echoRestored);
    const std::size_t last = r.screen.rfind("\x1b[");
    ASSERT_NE(last, std::string::npos);
    // The last escape sequence makes the cursor visible again. The comparison runs to the end of
    // the screen, so nothing may be printed after it.
    EXPECT_EQ(r.screen.substr(last), "\x1b[?25h") << r.screen.substr(last);
}

// Ctrl-Z at a shell with job control, then fg: the shell gets a terminal with
// the cursor shown, and the selector takes its keys one at a time again and
// draws its screen anew without waiting for one.
TEST_F(Console, SuspendedSelectorGivesTheTerminalBackAndTakesItOnResume) {
    KR_SKIP_UNDER_WINE("job control is the POSIX shell's");
    put("tpl/A/opt.kr", "$opt\n");
    put("tpl/B/freq.kr", "$freq\n");
    std::map<std::string, std::string> e = env();
    e["PS1"] = "sh> ";
    const std::string title = "=== KelvRun 交互式模板选择器 ===";
    const PtyResult r = krtest::runInPty(
        "/bin/bash", {"--norc", "--noprofile", "-i"}, dir.path(), e,
        {{"sh> ", krtest::krdeskPath() + " -i\r"},
         {"退出", "\x1a"},
         {"Stopped", ""},
         {"sh> ", "fg\r"},
         {title, ""},
         {"退出", "j"},
         {"→   freq", "q"},
         {"sh> ", "exit\r"}},
        40);
    ASSERT_RAN(r);
    EXPECT_EQ(r.status, 0) << r.screen;
    // Between the stop and fg the cursor is shown: the last cursor sequence
    // before the shell's "Stopped" line shows it.
    const std::size_t stopped = r.screen.find("Stopped");
    ASSERT_NE(stopped, std::string::npos);
    const std::string before = r.screen.substr(0, stopped);
    const std::size_t show = before.rfind("\x1b[?25h");
    const std::size_t hide = before.rfind("\x1b[?25l");
    ASSERT_NE(show, std::string::npos) << before;
    EXPECT_GT(show, hide) << before;
    // After fg: the cursor hidden again and the list drawn before any key.
    const std::size_t resumed = r.screen.find("fg", stopped);
    ASSERT_NE(resumed, std::string::npos);
    const std::string after = r.screen.substr(resumed);
    const std::size_t redrawn = after.find(title);
    ASSERT_NE(redrawn, std::string::npos) << after;
    EXPECT_NE(after.substr(0, redrawn).find("\x1b[?25l"), std::string::npos) << after;
    EXPECT_NE(after.find("→   freq"), std::string::npos) << after;
    // The "j" was read as a key, never echoed onto the screen by the terminal.
    EXPECT_EQ(withoutEscapes(after).find("j"), std::string::npos) << after;
}

TEST_F(Console, CodePagesAndModesAreGivenBack) {
    if (!krtest::underWine()) GTEST_SKIP() << "code pages and console modes are Windows'";
    const std::string probe = krtest::hostPath(krtest::winBinDir() + "/console_probe.exe");
    // The three commands run one after another in the same console, whatever each returns. A
    // setting left changed by krdesk would therefore show in the second probe.
    const std::string line = probe + " & " + krtest::hostPath(krtest::krdeskPath()) + " -h & " + probe;
    std::map<std::string, std::string> e = env();
    std::vector<std::string> command = krtest::wineCommand("cmd", e);
    const PtyResult r = krtest::runInPty(command[0], {command[1], "/c", line}, dir.path(), e, {}, 40);
    ASSERT_RAN(r);
    // The console draws the probe's byte writes one cell at a time, between
    // cursor escapes.
    const std::string text = withoutEscapes(r.screen);
    const std::size_t first = text.find("probe:");
    // If the first search fails, npos + 1 wraps to 0 and this search fails too, so the single
    // assertion below covers both probes.
    const std::size_t second = text.find("probe:", first + 1);
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_NE(text.find("用法:", first), std::string::npos);
    // Cuts from the given position up to the line end and leaves CR and LF out, since the two
    // probes may be followed by different text.
    const auto probeLine = [&text](std::size_t at) {
        return text.substr(at, text.find_first_of("\r\n", at) - at);
    };
    EXPECT_EQ(probeLine(second), probeLine(first));
}

TEST_F(Console, KrxStoresAChineseAnswer) {
    put("mol/water.xyz", "1\n\nO 0 0 0\n");
    put("mol/t.krx", "$opt\n    %keywords \"[solvent]\"\n");
    const PtyResult r = krtest::runKrxInPty(
        {"t.krx", "--no-run"}, dir / "mol", env(),
        {{"solvent:", "乙醇\r"}});
    ASSERT_RAN(r);
    EXPECT_EQ(r.status, 0);
    // The output takes its name from water.xyz and not from t.krx. The answer is stored as the
    // value of solvent, indented as in a define block.
    EXPECT_NE(krtest::readFile(dir / "mol/water.kr").find("  solvent: 乙醇\n"), std::string::npos);
}

// kelvrun.conf beside the program is found when the program's directory has
// a name outside the ANSI code page.
TEST_F(Console, SettingsBesideAProgramInAChineseDirectory) {
    const std::string exe = krtest::underWine() ? "krdesk.exe" : "krdesk";
    const std::string copy = dir / ("程序 目录/" + exe);
    // Only the bytes are copied, so the copy needs its execute permission set separately.
    krtest::writeFile(copy, krtest::readFile(krtest::krdeskPath()));
    krtest::makeExecutable(copy);
    put("程序 目录/kelvrun.conf", "KELVRUN_TEMPLATE_PATH = " + krtest::hostPath(dir / "库") + "\n");
    put("库/几何/opt.kr", "$opt\n");
    // The run starts in a directory without a kelvrun.conf, so the setting can come only from the
    // one beside the program.
    krtest::makeDirs(dir / "work");
    krtest::RunOptions o;
    o.cwd = dir / "work";
    o.env = env();
    // The environment takes precedence over kelvrun.conf and would hide the file under test.
    o.env.erase("KELVRUN_TEMPLATE_PATH");
    o.args = {"-l"};
    std::vector<std::string> command = krtest::wineCommand(copy, o.env);
    // The last element is the program to run. Whatever stands before it, such as a launcher,
    // becomes the prefix.
    o.prefix.assign(command.begin(), command.end() - 1);
    const krtest::RunResult r = krtest::run(command.back(), o);
    EXPECT_EQ(r.status, 0) << r.err;
    // The category is the subdirectory 几何 of the library named in that file, which proves that
    // this file was read.
    EXPECT_EQ(r.out, "可用模板:\n  opt (几何)\n");
}

// Redirected output is the program's bytes, no CR added before LF: `-o -`
// gives the text `-o FILE` writes (and the line end of its last line).
TEST_F(Console, MergedTextToStandardOutputIsByteForByte) {
    put("tpl/A/opt.kr", "$opt\n    %keywords \"opt\"\n");
    put("tpl/B/freq.kr", "$freq\n    %keywords \"freq\"\n");
    krtest::RunOptions o;
    o.cwd = dir.path();
    o.env = env();
    o.args = {"-m", "opt", "freq", "-o", "run.kr"};
    // The file run comes first because its content is the reference for the run to standard
    // output.
    const krtest::RunResult toFile = krtest::runKrdesk(o);
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    o.args = {"-m", "opt", "freq", "-o", "-"};
    const krtest::RunResult toOut = krtest::runKrdesk(o);
    ASSERT_EQ(toOut.status, 0) << toOut.err;
    const std::string merged = get("run.kr");
    // The file's text does not end its last line, so standard output has exactly one LF more. A CR
    // added before any LF would break the comparison.
    EXPECT_EQ(toOut.out, merged + "\n");
}

}  // namespace
