// krdesk -i end to end: keys piped into standard input (escape sequences
// included), the screens, the written task file; and once on a real
// pseudo-terminal, as a person at a terminal sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/ConsoleText.h"
#include "support/ProcessRunner.h"
#include "support/Pty.h"
#include "support/TestFs.h"

namespace {

using krtest::RunResult;

const std::string kUp = "\x1b[A";
const std::string kDown = "\x1b[B";
const std::string kEsc = "\x1b";

// Foot of the list screen, beginning with the blank line that sets it off. Tests append it to the
// expected rows, so a match also proves that nothing is printed between the rows and the help.
const char* const kListHelp =
    "\n操作说明:\n  ↑/↓  移动光标\n  Space 选择/取消模板\n  p     预览已选模板\n"
    "  v     设置变量\n  t     选择变量模板\n  Enter 生成任务文件\n  q     退出\n";

// GoogleTest builds a new fixture object for each test, so each test starts with its own
// directory. It is home and working directory at once, which is why generated files are read back
// from dir.
class KrdeskInteractive : public ::testing::Test {
protected:
    // The template path is relative to the working directory, so messages show plain tpl rather
    // than a temporary path. HOME and USERPROFILE both point into the test directory, for POSIX
    // and for Windows.
    std::map<std::string, std::string> env() const {
        return {{"HOME", dir.path()}, {"USERPROFILE", dir.path()},
                {"KELVRUN_TEMPLATE_PATH", "tpl"}, {"TERM", "xterm"}};
    }
    // All keys are handed over up front, so a test cannot react to a screen; the string must hold
    // the right key for each prompt in turn. The timeout bounds a run that keeps waiting.
    RunResult krdesk(const std::string& keys) {
        krtest::RunOptions o;
        o.args = {"-i"};
        o.cwd = dir.path();
        o.env = env();
        o.input = keys;
        o.timeoutSeconds = 30;
        return krtest::runKrdesk(o);
    }
    void put(const std::string& rel, const std::string& content) {
        krtest::writeFile(dir / rel, content);
    }
    std::string get(const std::string& rel) { return krtest::readFile(dir / rel); }
    static std::string text(const std::string& s) { return krtest::consoleText(s); }
    void basicLibrary() {
        // basis only in the preamble: asked for, but in no define section.
        put("tpl/A/opt.kr", "note [basis]\n$opt\n    %keywords \"opt [func]\"\n");
        put("tpl/B/freq.kr", "$freq\n    %keywords \"freq [func]\"\n");
        put("tpl/vars/dft.yaml",
            "name: \"DFT基础设置\"\ndescription: \"用于DFT计算的基本变量\"\nvariables:\n"
            "  func: \"B3LYP\"\n  basis: \"6-31G(d)\"\n");
    }
    krtest::TempDir dir;
};

TEST_F(KrdeskInteractive, PickApplyPreviewWriteAndQuit) {
    basicLibrary();
    // Mark freq (second row, by arrow) and opt, apply the variable template,
    // preview, set one variable by hand, generate run.kr and quit there.
    const std::string keys = kDown + " " + kUp + " " + "t" + "\r" + "p" + "v" + "\n" +
                             "M06-2X\n" + "x" + "\n" + "run\n" + "q";
    const RunResult r = krdesk(keys);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(text(r.err), "");
    const std::string out = text(r.out);

    // Sections follow the order of marking, so $freq comes before $opt. define holds func alone:
    // basis appears just in the preamble of opt.kr, which is not copied.
    EXPECT_EQ(get("run.kr"),
              "define:\n  func: M06-2X\n\n$freq\n    %keywords \"freq [func]\"\n\n"
              "$opt\n    %keywords \"opt [func]\"\n");
    EXPECT_NE(out.find("=== KelvRun 交互式模板选择器 ===\n\n已选择的模板 (0):\n  (无)\n\n"
                       "可用模板 (1/2):\n→   opt (A) [变量: 2]\n    freq (B) [变量: 1]\n" +
                       std::string(kListHelp)),
              std::string::npos);
    EXPECT_NE(out.find("已选择的模板 (2):\n  ✓ freq\n  ✓ opt\n\n可用模板 (1/2):\n"
                       "→ ✓ opt (A) [变量: 2]\n  ✓ freq (B) [变量: 1]\n"),
              std::string::npos);
    EXPECT_NE(out.find("=== 变量模板选择 ===\n\n可用变量模板 (1/1):\n\n"
                       "→ DFT基础设置 - 用于DFT计算的基本变量\n    变量: basis=6-31G(d), func=B3LYP\n"
                       "\n操作说明:\n  ↑/↓  移动光标\n  Enter 应用选中的变量模板\n"
                       "  Esc   返回主界面\n  q     退出\n"),
              std::string::npos);
    // Taken before the v dialog, so func still has the variable template's B3LYP here while run.kr
    // ends up with M06-2X.
    EXPECT_NE(out.find("=== 模板预览 ===\n\n已选模板: freq, opt\n\n预览内容:\n"
                       "----------------------------------------\n"
                       "define:\n  func: B3LYP\n\n$freq\n    %keywords \"freq [func]\"\n\n"
                       "$opt\n    %keywords \"opt [func]\"\n"
                       "\n----------------------------------------\n"
                       "\n操作说明:\n  Esc   返回模板选择\n"),
              std::string::npos);
    EXPECT_NE(out.find("=== 设置变量 ===\n\n"
                       "变量 basis (当前值: 6-31G(d))\n新值 (回车保持不变): \n"
                       "变量 func (当前值: B3LYP)\n新值 (回车保持不变): \n"
                       "变量设置完成，按任意键继续..."),
              std::string::npos);
    EXPECT_NE(out.find("=== 生成任务文件 ===\n\n请输入输出文件名 (默认: generated_task.kr): \n"
                       "任务文件已生成: run.kr\n\n包含的变量:\n  - basis: 6-31G(d)\n"
                       "  - func: M06-2X\n\n按 q 退出，按任意键继续编辑...\x1b[?25h"),
              std::string::npos);
    EXPECT_EQ(out.rfind("\x1b[?25l", 0), 0u);  // cursor hidden first
    EXPECT_EQ(out.substr(out.size() - 6), "\x1b[?25h");
}

TEST_F(KrdeskInteractive, ScrollLinesWithTwentyFiveTemplates) {
    for (int i = 1; i <= 25; ++i) {
        char name[32];
        // Two digits keep name order and number order the same: t02 sorts before t10, while t2
        // would not.
        std::snprintf(name, sizeof name, "tpl/t%02d.kr", i);
        put(name, "$t\n");
    }
    std::string keys;
    // Twenty moves from row 1 lead to row 21, one more than the 20 rows shown, so the list has to
    // scroll. Arrow and j alternate to show that both move down.
    for (int i = 0; i < 20; ++i) keys += (i % 2 ? "j" : kDown);
    keys += "q";
    const RunResult r = krdesk(keys);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = text(r.out);
    const std::size_t last = out.rfind("=== KelvRun 交互式模板选择器 ===");
    ASSERT_NE(last, std::string::npos);
    const std::string screen = out.substr(last);
    const std::size_t rows = screen.find("可用模板 (21/25):\n");
    ASSERT_NE(rows, std::string::npos) << screen;
    const std::size_t tail = screen.find("  ↑ 还有更多项目\n  ↓ 还有更多项目\n" + std::string(kListHelp));
    ASSERT_NE(tail, std::string::npos) << screen;
    const std::string list = screen.substr(rows, tail - rows);
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 21);  // title + 20 rows
    // The 20th screen earlier: first row still shown, only the down line.
    EXPECT_NE(out.find("可用模板 (20/25):\n"), std::string::npos);
    const std::size_t s20 = out.find("可用模板 (20/25):\n");
    const std::size_t s20end = out.find("操作说明", s20);
    EXPECT_EQ(out.substr(s20, s20end - s20).find("↑ 还有更多项目"), std::string::npos);
    EXPECT_NE(out.substr(s20, s20end - s20).find("  ↓ 还有更多项目\n"), std::string::npos);
}

// A yaml file holds variables and does not count as a template, so the library is empty. The error
// goes to standard error with status 0, and not even a cursor sequence reaches standard output.
TEST_F(KrdeskInteractive, EmptyOrMissingLibraryEndsWithTheError) {
    krtest::makeDirs(dir / "tpl");
    put("tpl/only.yaml", "name: x\n");
    RunResult r = krdesk("q");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(text(r.out), "");
    EXPECT_EQ(text(r.err), "错误: 在目录 tpl 中未找到任何模板文件\n");
}

TEST_F(KrdeskInteractive, EndOfInputAnywhereEndsCleanly) {
    basicLibrary();
    const std::vector<std::string> inputs = {
        "",            // at the first key
        " v",          // in the variables dialog
        " v\n",        // before its last key
        " \n",         // in the generation dialog: default name written
        " p\x1b",      // lone escape at the end, then nothing
        "\xE0",        // a prefix without its second code
    };
    // The runs share one directory, so the file written by the fourth input is still there after
    // the loop. In every case the cursor must be shown again before exit.
    for (const std::string& in : inputs) {
        const RunResult r = krdesk(in);
        EXPECT_EQ(r.status, 0) << in;
        EXPECT_FALSE(r.signaled) << in;
        const std::string out = text(r.out);
        EXPECT_EQ(out.substr(out.size() - 6), "\x1b[?25h") << in;
    }
    // End of input at the name prompt counts as an empty line and gives the default name. No
    // variable template was applied, so func is written with an empty value.
    EXPECT_EQ(get("generated_task.kr"), "define:\n  func: \n\n$opt\n    %keywords \"opt [func]\"\n");
}

TEST_F(KrdeskInteractive, UnwritableNameReportedThenRetried) {
    put("tpl/sp.kr", "$sp\n    %keywords \"sp\"\n");
    krtest::makeDirs(dir / "taken.kr");  // a directory cannot be replaced by a file
    // Space marks sp, Enter asks for a name and taken.kr fails; x goes back to editing with the
    // mark kept, so a second Enter can write ok.kr. Capital Q quits as q does.
    const RunResult r = krdesk(" \ntaken.kr\nx\nok\nQ");
    ASSERT_EQ(r.status, 0);
    const std::string out = text(r.out);
    EXPECT_NE(out.find("\n错误: 无法写入文件 taken.kr\n\n按 q 退出，按任意键继续编辑..."),
              std::string::npos);
    EXPECT_NE(out.find("\n任务文件已生成: ok.kr\n\n按 q 退出，按任意键继续编辑..."),
              std::string::npos);
    EXPECT_EQ(get("ok.kr"), "$sp\n    %keywords \"sp\"\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.kr"));
}

TEST_F(KrdeskInteractive, PrefixCodesAndQuitFromPreview) {
    basicLibrary();
    // 224 then 80 is down; 0 then 81 is Page Down, nothing in the preview.
    const RunResult r = krdesk(std::string("\xE0P") + " p" + std::string(1, '\0') + "Qq");
    EXPECT_EQ(r.status, 0);
    const std::string out = text(r.out);
    EXPECT_NE(out.find("已选模板: freq\n"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 6), "\x1b[?25h");
}

TEST_F(KrdeskInteractive, RealTerminal) {
    KR_SKIP_UNDER_WINE("pseudo-terminals are a POSIX facility");
    basicLibrary();
    const std::string list = "q     退出";  // the terminal ends lines with CR LF
    // Each step names the text to wait for and the keys sent afterwards; empty keys mean waiting
    // only. Keys for the list wait for the last line of its help, so they are not typed into a
    // half-drawn screen.
    const std::vector<krtest::PtyStep> steps = {
        {"可用模板 (1/2):", ""},
        {list, kDown},                       // raw arrow sequence, no line end
        {"可用模板 (2/2):", ""},
        {list, " "},                         // space marks freq
        {"  ✓ freq", ""},
        {list, "\r"},                        // Enter in raw mode
        {"请输入输出文件名 (默认: generated_task.kr): ", "tty\r"},  // a cooked line
        {"按 q 退出，按任意键继续编辑...", "q"},
    };
    const krtest::PtyResult r =
        krtest::runInPty(krtest::krdeskPath(), {"-i"}, dir.path(), env(), steps);
    ASSERT_FALSE(r.timedOut) << "waiting for: " << r.failedStep << "\n" << r.screen;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.echoRestored);
    const std::string& s = r.screen;
    EXPECT_EQ(s.rfind("\x1b[?25l\x1b[H\x1b[2J=== KelvRun", 0), 0u) << s.substr(0, 40);
    EXPECT_EQ(s.find("^[["), std::string::npos);  // the arrow was not echoed
    EXPECT_NE(s.find("tty"), std::string::npos);  // the typed name was echoed
    EXPECT_EQ(s.substr(s.size() - 6), "\x1b[?25h");
    EXPECT_EQ(get("tty.kr"), "define:\n  func: \n\n$freq\n    %keywords \"freq [func]\"\n");
}

}  // namespace
