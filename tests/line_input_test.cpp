// Answers typed at a terminal and piped from files: the line editor of the
// Linux programs (editing keys, Chinese characters, pastes, Ctrl-D), the
// selector's paging keys and its redraw on a resize, and CR LF line ends of
// piped answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/ProcessRunner.h"
#include "support/Pty.h"
#include "support/TestFs.h"

namespace {

using krtest::PtyResult;
using krtest::PtyStep;

#define ASSERT_RAN(r) \
    ASSERT_FALSE((r).timedOut) << "waiting for: " << (r).failedStep << "\n" << (r).screen

// The text of the screen's rows as a terminal shows them: enough of a
// terminal for the editor's output (text, CR, LF, backspace, cursor left and
// right, erase to the end of the row; other sequences are ignored). Wide
// characters take two cells.
std::vector<std::string> rows(const std::string& screen) {
    std::vector<std::vector<std::string>> cells(1);
    std::size_t row = 0;
    std::size_t col = 0;
    const auto put = [&](const std::string& ch, int width) {
        auto& line = cells[row];
        if (line.size() < col + static_cast<std::size_t>(width)) line.resize(col + width, " ");
        // Half of a wide character overwritten: its other half goes blank.
        if (line[col].empty() && col > 0) line[col - 1] = " ";
        if (col + width < line.size() && line[col + width].empty()) line[col + width] = " ";
        line[col] = ch;
        if (width == 2) line[col + 1] = "";
        col += static_cast<std::size_t>(width);
    };
    for (std::size_t i = 0; i < screen.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(screen[i]);
        if (c == '\x1b' && i + 1 < screen.size() && screen[i + 1] == '[') {
            std::size_t j = i + 2;
            std::string params;
            while (j < screen.size() && !(screen[j] >= 0x40 && screen[j] <= 0x7e)) params += screen[j++];
            if (j >= screen.size()) break;
            const int n = params.empty() || params[0] == '?' ? 1 : std::max(1, std::atoi(params.c_str()));
            if (screen[j] == 'C') col += static_cast<std::size_t>(n);
            if (screen[j] == 'D') col = col >= static_cast<std::size_t>(n) ? col - n : 0;
            if (screen[j] == 'K' && cells[row].size() > col) cells[row].resize(col);
            i = j;
        } else if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            cells.emplace_back();
            ++row;
        } else if (c == '\b') {
            if (col > 0) --col;
        } else if (c >= 0x20 && c < 0x80) {
            put(std::string(1, static_cast<char>(c)), 1);
        } else if (c >= 0xC0) {
            std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            // CJK text here is all three-byte and wide.
            put(screen.substr(i, len), len == 3 ? 2 : 1);
            i += len - 1;
        }
    }
    std::vector<std::string> out;
    for (const auto& line : cells) {
        std::string text;
        for (const std::string& cell : line) text += cell;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out.push_back(text);
    }
    return out;
}

// The row that begins with `start`, "" when none does.
std::string rowStarting(const std::string& screen, const std::string& start) {
    for (const std::string& row : rows(screen)) {
        if (row.rfind(start, 0) == 0) return row;
    }
    return "";
}

class LineInput : public ::testing::Test {
protected:
    std::map<std::string, std::string> env() const {
        return {{"HOME", home.path()},       {"USERPROFILE", home.path()}, {"LANG", "C.UTF-8"},
                {"TERM", "xterm"},           {"KELVRUN_TEMPLATE_PATH", "tpl"},
                {"KELVRUN_TASK_PATH", "."}};
    }
    void put(const std::string& rel, const std::string& content) const {
        krtest::writeFile(dir / rel, content);
    }
    std::string get(const std::string& rel) const { return krtest::readFile(dir / rel); }
    PtyResult krdesk(const std::vector<std::string>& args, const std::vector<PtyStep>& steps,
                     int timeout = 20) const {
        return krtest::runKrdeskInPty(args, dir.path(), env(), steps, timeout);
    }
    PtyResult krx(const std::vector<PtyStep>& steps, int timeout = 20) const {
        return krtest::runKrxInPty({"t.krx", "--no-run"}, dir / "mol", env(), steps, timeout);
    }
    void batchFiles() const {
        put("water.xyz", "3\n\nO 0 0 0\nH 0 0 1\nH 0 1 0\n");
        put("opt.kr", "$opt\n");
    }
    krtest::RunResult piped(const std::vector<std::string>& args, const std::string& input,
                            const std::string& cwd = "") const {
        krtest::RunOptions o;
        o.args = args;
        o.cwd = cwd.empty() ? dir.path() : cwd;
        o.env = env();
        o.env["PATH"] = krtest::sourceDir() + "/fakes:/usr/local/bin:/usr/bin:/bin";
        o.input = input;
        return krtest::runKrdesk(o);
    }

    krtest::TempDir home;
    krtest::TempDir dir;
};

const char kLeft[] = "\x1b[D";
const char kRight[] = "\x1b[C";

// Left, Backspace and Delete edit the name; their escape sequences never
// reach it, and the screen shows the name that is used.
TEST_F(LineInput, EditingKeysAtTheBatchPrompt) {
    KR_SKIP_UNDER_WINE("the Windows console edits its own lines");
    batchFiles();
    // projX, Left, Backspace, Y: proYX; then Home, Delete, End, Right, "Z".
    const std::string keys = std::string("projX") + kLeft + "\x7fY" + "\x1b[H\x1b[3~" + "\x1b[F" + kRight + "Z\r";
    const PtyResult r = krdesk({"-b"}, {{"请输入项目名: ", keys}});
    ASSERT_RAN(r);
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_TRUE(krtest::exists(dir / "roYXZ/roYXZ.projkr")) << r.screen;
    EXPECT_EQ(rowStarting(r.screen, "请输入项目名"), "请输入项目名: roYXZ");
    EXPECT_EQ(r.screen.find("\r请输入"), std::string::npos);  // the prompt is never drawn again
    EXPECT_TRUE(r.echoRestored);
}

// Backspace takes a whole Chinese character and both of its cells, whatever
// the terminal's own iutf8 setting says.
TEST_F(LineInput, BackspaceOverChineseWithAndWithoutIutf8) {
    KR_SKIP_UNDER_WINE("the Windows console edits its own lines");
    for (const std::string mode : {"-iutf8", "iutf8"}) {
        SCOPED_TRACE(mode);
        krtest::TempDir work;
        krtest::writeFile(work / "water.xyz", "1\n\nO 0 0 0\n");
        krtest::writeFile(work / "opt.kr", "$opt\n");
        const PtyResult r = krtest::runInPty(
            "/bin/sh", {"-c", "stty " + mode + " && exec " + krtest::krdeskPath() + " -b"}, work.path(),
            env(), {{"请输入项目名: ", "基组X\x7f\x7f" + std::string(kLeft) + "\x7f\x7f苯\r"}});
        ASSERT_RAN(r);
        EXPECT_EQ(r.status, 0) << r.screen;
        EXPECT_TRUE(krtest::exists(work / "苯基/苯基.projkr")) << r.screen;
        EXPECT_EQ(rowStarting(r.screen, "请输入项目名"), "请输入项目名: 苯基");
    }
}

// In the selector's variable dialog: an edited value, a bracketed paste
// (markers dropped), and Ctrl-D as the empty answer, after which the
// dialog goes on and the selector writes its file.
TEST_F(LineInput, SelectorDialogEditsPastesAndTakesCtrlD) {
    KR_SKIP_UNDER_WINE("the Windows console edits its own lines");
    put("tpl/A/opt.kr", "$opt\n    %keywords \"[func]/[basis] [solvent]\"\n");
    const PtyResult r = krdesk({"-i"}, {{"退出", " "},
                                        {"✓", "v"},
                                        {"变量 basis", ""},
                                        {"回车保持不变): ", "\x1b[200~6-31G*\x1b[201~\r"},
                                        {"变量 func", ""},
                                        {"回车保持不变): ", std::string("B3LYX") + kLeft + "\x7fP\r"},
                                        {"变量 solvent", ""},
                                        {"回车保持不变): ", "\x04"},
                                        {"变量设置完成", "x"},
                                        {"退出", "\r"},
                                        {"请输入输出文件名", "out\r"},
                                        {"按任意键继续编辑", "q"}});
    ASSERT_RAN(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("out.kr"),
              "define:\n  basis: \"6-31G*\"\n  func: B3LPX\n  solvent: \n\n"
              "$opt\n    %keywords \"[func]/[basis] [solvent]\"\n");
    EXPECT_EQ(rowStarting(r.screen, "新值 (回车保持不变): B"), "新值 (回车保持不变): B3LPX");
}

// krx's value prompts: editing keys, Ctrl-D as the empty answer with the
// next value still asked, and a pasted line longer than the terminal's own
// 4,095-byte line limit.
TEST_F(LineInput, KrxValuesEditedEmptiedAndPastedWhole) {
    KR_SKIP_UNDER_WINE("the Windows console edits its own lines");
    put("mol/water.xyz", "1\n\nO 0 0 0\n");
    put("mol/t.krx", "$opt\n    %keywords \"[bset] [empty] [long]\"\n");
    std::string longValue;
    for (int i = 0; i < 6000; ++i) longValue += static_cast<char>('a' + i % 26);
    const PtyResult r = krx({{"value for bset: ", std::string("6-31G") + kLeft + kLeft + "*\r"},
                             {"value for empty: ", "\x04"},
                             {"value for long: ", "\x1b[200~" + longValue + "\x1b[201~\r"}},
                            30);
    ASSERT_RAN(r);
    EXPECT_EQ(r.status, 0) << r.screen.substr(0, 2000);
    const std::string kr = krtest::readFile(dir / "mol/water.kr");
    EXPECT_NE(kr.find("  bset: \"6-3*1G\"\n"), std::string::npos) << kr.substr(0, 300);
    EXPECT_NE(kr.find("  empty:\n"), std::string::npos) << kr.substr(0, 300);
    EXPECT_NE(kr.find("  long: " + longValue + "\n"), std::string::npos) << kr.size();
    EXPECT_EQ(rowStarting(r.screen, "[krx] Please input the value for bset"),
              "[krx] Please input the value for bset: 6-3*1G");
    EXPECT_TRUE(r.echoRestored);
}

// Page Down and End move the cursor through a long list (Page Down used to
// be read as "Q" and quit); Insert and F5 do nothing. On Linux the keys
// come as escape sequences, under Wine as the console's 224-prefixed keys.
TEST_F(LineInput, SelectorPagingKeys) {
    for (int i = 0; i < 25; ++i) put("tpl/A/t" + std::to_string(100 + i) + ".kr", "$t\n");
    const PtyResult r = krdesk({"-i"}, {{"退出", "\x1b[2~\x1b[15~\x1b[6~"},
                                        {"t120", "\x1b[F"},
                                        {"t124", "\x1b[5~"},
                                        {"t104", "q"}},
                               30);
    ASSERT_RAN(r);
    EXPECT_EQ(r.status, 0);
}

// A resize while the selector waits for a key draws the screen again at once.
TEST_F(LineInput, SelectorRedrawsWhenTheTerminalIsResized) {
    KR_SKIP_UNDER_WINE("SIGWINCH is the POSIX terminal's");
    put("tpl/A/opt.kr", "$opt\n");
    const std::string title = "=== KelvRun 交互式模板选择器 ===";
    PtyStep resize{"退出", ""};
    resize.rows = 40;
    resize.cols = 100;
    const PtyResult r = krdesk({"-i"}, {resize, {title, ""}, {"退出", "q"}}, 10);
    ASSERT_RAN(r);
    EXPECT_EQ(r.status, 0);
}

// Answers piped from a file saved with CR LF ends give the names and values
// typed without the CR.
TEST_F(LineInput, CrLfAnswersThroughAPipe) {
    batchFiles();
    const krtest::RunResult b = piped({"-b"}, "proj\r\n");
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_TRUE(krtest::exists(dir / "proj/proj.projkr")) << b.out << b.err;

    put("tpl/A/opt.kr", "$opt\n");
    const krtest::RunResult i = piped({"-i"}, " \rout.kr\r\nq");
    EXPECT_EQ(i.status, 0) << i.err;
    EXPECT_EQ(get("out.kr"), "$opt\n");

    put("mol/water.xyz", "1\n\nO 0 0 0\n");
    put("mol/t.krx", "$opt\n    %keywords \"[bset] [func]\"\n");
    krtest::RunOptions o;
    o.args = {"t.krx", "--no-run"};
    o.cwd = dir / "mol";
    o.env = env();
    o.input = "B\r\nX Y\r\n";
    const krtest::RunResult x = krtest::runKrx(o);
    EXPECT_EQ(x.status, 0) << x.err;
    const std::string kr = get("mol/water.kr");
    EXPECT_NE(kr.find("define:\n  bset: B\n  func: X Y\n"), std::string::npos) << kr;
}

TEST_F(LineInput, CrLfAnswersToUpdateMode) {
    KR_SKIP_UNDER_WINE("bash and the POSIX stand-in engine");
    put("p/p.projkr", "$opt\n");
    put("p/water/water.kr", "$opt\n");
    put("p/water/opt/comd", "true\n");
    const krtest::RunResult u = piped({"-u"}, "1\r\n1\r\ny\r\n", dir / "p");
    EXPECT_EQ(u.status, 0) << u.err;
    EXPECT_NE(u.out.find("Successfully executed 1/1 tasks."), std::string::npos) << u.out << u.err;
}

// The rows a terminal of `width` columns shows after `screen`: lines that
// wrap at the right margin (a character written into the last cell waits
// there until the next one), a wide character that does not fit moving to the
// next row, cursor moves up, down, left and right that stop at the edges, and
// erase to the end of the row or of the screen.
std::vector<std::string> wrappedRows(const std::string& screen, std::size_t width) {
    std::vector<std::vector<std::string>> cells;
    std::size_t row = 0;
    std::size_t col = 0;
    bool wrapPending = false;
    const auto line = [&](std::size_t r) -> std::vector<std::string>& {
        while (cells.size() <= r) cells.emplace_back(width, " ");
        return cells[r];
    };
    const auto put = [&](const std::string& ch, std::size_t w) {
        if (wrapPending || col + w > width) {
            if (!wrapPending) line(row)[col] = " ";
            ++row;
            col = 0;
        }
        wrapPending = false;
        line(row)[col] = ch;
        if (w == 2) line(row)[col + 1] = "";
        col += w;
        if (col == width) {
            col = width - 1;
            wrapPending = true;
        }
    };
    line(0);
    for (std::size_t i = 0; i < screen.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(screen[i]);
        if (c == '\x1b' && i + 1 < screen.size() && screen[i + 1] == '[') {
            std::size_t j = i + 2;
            std::string params;
            while (j < screen.size() && !(screen[j] >= 0x40 && screen[j] <= 0x7e)) params += screen[j++];
            if (j >= screen.size()) break;
            const std::size_t n = params.empty() || params[0] == '?' ? 1 : std::max(1, std::atoi(params.c_str()));
            const char f = screen[j];
            if (f == 'A' || f == 'B' || f == 'C' || f == 'D') wrapPending = false;
            if (f == 'A') row = row >= n ? row - n : 0;
            if (f == 'B') row += n;  // the screen here has no bottom row
            if (f == 'C') col = std::min(width - 1, col + n);
            if (f == 'D') col = col >= n ? col - n : 0;
            if (f == 'K' || f == 'J') {
                for (std::size_t k = col; k < width; ++k) line(row)[k] = " ";
                if (f == 'J') cells.resize(row + 1);
            }
            i = j;
        } else if (c == '\r') {
            col = 0;
            wrapPending = false;
        } else if (c == '\n') {
            ++row;
            line(row);
            wrapPending = false;
        } else if (c >= 0x20 && c < 0x80) {
            put(std::string(1, static_cast<char>(c)), 1);
        } else if (c >= 0xC0) {
            std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            put(screen.substr(i, len), len == 3 ? 2 : 1);
            i += len - 1;
        }
    }
    std::vector<std::string> out;
    for (const auto& l : cells) {
        std::string text;
        for (const std::string& cell : l) text += cell;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out.push_back(text);
    }
    return out;
}

// The row that begins with `start` and the one under it, at `width` columns.
std::vector<std::string> twoRowsFrom(const std::string& screen, std::size_t width, const std::string& start) {
    const std::vector<std::string> all = wrappedRows(screen, width);
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        if (all[i].rfind(start, 0) == 0) return {all[i], all[i + 1]};
    }
    return {};
}

// An answer longer than the prompt's row, edited at a 40-column terminal:
// Home, Left, End, Backspace, Delete and insertion draw it where it stands,
// over the row end, and a wide character that does not fit in the row's
// last cell starts the next row.
TEST_F(LineInput, AnswersWiderThanTheTerminalAreDrawnWhereTheyStand) {
    KR_SKIP_UNDER_WINE("the Windows console edits its own lines");
    batchFiles();
    const std::string home = "\x1b[H";
    const std::string typed = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    // Z at the start; B and C taken out; 基 at the last cell of the first row.
    std::string keys = typed + home + "Z" + "\x1b[F" + kLeft + kLeft + "\x7f" + "\x1b[3~" + home;
    for (int i = 0; i < 25; ++i) keys += kRight;
    keys += "基\r";
    const PtyResult r = krtest::runInPty(
        "/bin/sh", {"-c", "stty cols 40 rows 20 && exec " + krtest::krdeskPath() + " -b"}, dir.path(), env(),
        {{"请输入项目名: ", keys}});
    ASSERT_RAN(r);
    EXPECT_EQ(r.status, 0) << r.screen;
    const std::string name = "Zabcdefghijklmnopqrstuvwx基yz0123456789AD";
    EXPECT_TRUE(krtest::exists(dir / (name + "/" + name + ".projkr"))) << r.screen;
    EXPECT_EQ(twoRowsFrom(r.screen, 40, "请输入项目名"),
              (std::vector<std::string>{"请输入项目名: Zabcdefghijklmnopqrstuvwx", "基yz0123456789AD"}));

    // krx: its prompt leaves one cell of the row.
    put("mol/water.xyz", "1\n\nO 0 0 0\n");
    put("mol/t.krx", "$opt\n    %keywords \"[bset]\"\n");
    const PtyResult x = krtest::runInPty(
        "/bin/sh", {"-c", "stty cols 40 rows 20 && exec " + krtest::krxPath() + " t.krx --no-run"}, dir / "mol",
        env(), {{"value for bset: ", "abcdefghij" + home + "Z\x1b[F" + kLeft + kLeft + "\x7f" + "基\r"}});
    ASSERT_RAN(x);
    EXPECT_EQ(x.status, 0) << x.screen;
    EXPECT_NE(get("mol/water.kr").find("  bset: Zabcdefg基ij\n"), std::string::npos) << get("mol/water.kr");
    EXPECT_EQ(twoRowsFrom(x.screen, 40, "[krx] Please input the value for bset"),
              (std::vector<std::string>{"[krx] Please input the value for bset: Z", "abcdefg基ij"}));
}

// Ctrl-Z while an answer is typed, then fg: the shell has written over the
// screen since, so the answer typed so far is drawn again on the cursor's
// row (the prompt is the caller's and is not), and typing goes on after it.
TEST_F(LineInput, AnswerDrawnAgainAfterASuspend) {
    KR_SKIP_UNDER_WINE("job control is the POSIX shell's");
    batchFiles();
    put("mol/water.xyz", "1\n\nO 0 0 0\n");
    put("mol/t.krx", "$opt\n    %keywords \"[bset]\"\n");
    std::map<std::string, std::string> e = env();
    e["PS1"] = "sh> ";
    const PtyResult r = krtest::runInPty(
        "/bin/bash", {"--norc", "--noprofile", "-i"}, dir.path(), e,
        {{"sh> ", "stty cols 40 rows 20; " + krtest::krdeskPath() + " -b\r"},
         {"请输入项目名: ", "ab" + std::string(kLeft)},
         {"ab\x1b[1D", "\x1a"},  // the Left read before the stop, which drops what is unread
         {"Stopped", ""},
         {"sh> ", "fg\r"},
         {"ab", "X\r"},
         {"sh> ", "cd mol && " + krtest::krxPath() + " t.krx --no-run\r"},
         {"value for bset: ", "cd"},
         {"d", "\x1a"},
         {"Stopped", ""},
         {"sh> ", "fg\r"},
         {"cd", "Y\r"},
         {"sh> ", "exit\r"}},
        40);
    ASSERT_RAN(r);
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_TRUE(krtest::exists(dir / "aXb/aXb.projkr")) << r.screen;
    EXPECT_NE(get("mol/water.kr").find("  bset: cdY\n"), std::string::npos) << get("mol/water.kr");
    const std::vector<std::string> shown = wrappedRows(r.screen, 40);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "aXb"), shown.end()) << r.screen;
    EXPECT_NE(std::find(shown.begin(), shown.end(), "cdY"), shown.end()) << r.screen;
}

}  // namespace
