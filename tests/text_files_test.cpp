// Files saved on the other system: templates indented with tabs, a UTF-8
// byte-order mark in front of a template, task file, YAML, kelvrun.conf,
// .projkr or .krx, and UTF-16 text, through -m, -v, the ProjKR batch mode
// and krx.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ConsoleText.h"
#include "support/ProcessRunner.h"
#include "support/RunCopy.h"
#include "support/TestFs.h"

using krtest::RunResult;
using krtest::TempDir;

namespace {

// The UTF-8 byte-order mark; tests put it directly before the first character of a file, where it
// could be taken for part of the first name.
const std::string kMark = "\xEF\xBB\xBF";

// `ascii` as UTF-16 text with its mark, little- or big-endian.
std::string utf16(const std::string& ascii, bool bigEndian = false) {
    // Works for ASCII only, as each character becomes one unit with a zero high byte. "A" gives FF
    // FE 41 00 little-endian and FE FF 00 41 big-endian. The zeros are appended as single chars,
    // since a string literal would end at the zero.
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        if (bigEndian) out += '\0';
        out += c;
        if (!bigEndian) out += '\0';
    }
    return out;
}

// GoogleTest builds a new fixture for each test, so each starts with its own empty directory. Both
// programs run with that directory as their working directory, which is why the tests can use
// relative names.
class TextFiles : public ::testing::Test {
protected:
    RunResult krdesk(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        krtest::RunOptions o;
        o.args = std::move(args);
        o.cwd = dir.path();
        // The template path is relative to cwd, so templates written with put("tpl/...") are the
        // ones found. Entries in `env` replace these defaults.
        o.env = {{"HOME", dir.path()}, {"USERPROFILE", dir.path()}, {"KELVRUN_TEMPLATE_PATH", "tpl"}};
        for (auto& kv : env) o.env[kv.first] = kv.second;
        return krtest::runKrdeskText(o);
    }
    RunResult krx(std::vector<std::string> args, const std::string& input = "") {
        krtest::RunOptions o;
        o.args = std::move(args);
        o.cwd = dir.path();
        // Input is set even when empty, so a prompt meets end of file unless the test supplies an
        // answer.
        o.input = input;
        if (!krtest::underWine()) o.env["HOME"] = dir.path();
        RunResult r = krtest::runKrx(o);
        r.out = krtest::consoleText(r.out);
        r.err = krtest::consoleText(r.err);
        return r;
    }
    void put(const std::string& rel, const std::string& content) { krtest::writeFile(dir / rel, content); }
    std::string get(const std::string& rel) { return krtest::readFile(dir / rel); }
    bool has(const std::string& rel) { return krtest::exists(dir / rel); }
    // The line krdesk gives for a UTF-16 file, with the path as it wrote it.
    static std::string utf16Line(const std::string& path) {
        return "错误: 文件 " + krtest::written(path) + " 是 UTF-16 文本，请另存为 UTF-8\n";
    }

    TempDir dir;
};

// Blocks are joined when their %source and %keywords agree apart from the kind of white space. a
// and b differ in "opt" and "freq", so the second is renamed $opt_2; a and c agree, so their
// %process lines end up in one block.
TEST_F(TextFiles, TabSeparatedTemplatesMergeAsBlankSeparatedOnes) {
    put("tpl/a.kr", "$opt\n\t%source\torigin\n\t%keywords\t\"opt [func]\"\n\t%process\n\t\trun a\n");
    put("tpl/b.kr", "$opt\n\t%source\torigin\n\t%keywords\t\"freq [func]\"\n\t%process\n\t\trun b\n");
    put("tpl/c.kr", "$opt\n    %source origin\n    %keywords \"opt [func]\"\n    %process\n        run c\n");

    // Two calculations: two variants, as with blanks.
    RunResult r = krdesk({"-m", "a", "b", "-o", "ab.kr"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "任务文件已生成: ab.kr\n");
    EXPECT_EQ(get("ab.kr"),
              "$opt\n\t%source\torigin\n\t%keywords\t\"opt [func]\"\n\t%process\n\t\trun a\n\n"
              "$opt_2\n\t%source\torigin\n\t%keywords\t\"freq [func]\"\n\t%process\n\t\trun b\n");

    // One calculation written with tabs and with blanks: one block.
    r = krdesk({"-m", "a", "c", "-o", "-"});
    EXPECT_EQ(r.status, 0);
    // The joined block keeps the tabs of a's header lines, while the lines under %process come out
    // with eight blanks. With "-o -" the result goes to standard output and ends in an empty line.
    EXPECT_EQ(r.out,
              "$opt\n\t%source\torigin\n\t%keywords\t\"opt [func]\"\n\t%process\n        run a\n"
              "        run c\n\n");
}

TEST_F(TextFiles, MarkedTemplateMergesItsBlocks) {
    put("tpl/bom.kr", kMark + "$opt\n    %source origin\n    %keywords \"opt\"\n");
    put("tpl/plain.kr", "$opt\n    %source origin\n    %keywords \"opt\"\n    %mod\n        spin 1\n");
    RunResult r = krdesk({"-m", "bom", "-o", "b.kr"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "任务文件已生成: b.kr\n");
    // The merged file starts directly with "$opt": the mark is not carried over.
    EXPECT_EQ(get("b.kr"), "$opt\n    %source origin\n    %keywords \"opt\"\n");
    // The marked block is the same block as a plain one.
    r = krdesk({"-m", "bom", "plain", "-o", "-"});
    // Were the mark read as part of the name, two blocks would appear here instead of one that
    // gains %mod from the plain template.
    EXPECT_EQ(r.out, "$opt\n    %source origin\n    %keywords \"opt\"\n    %mod\n        spin 1\n\n");
}

TEST_F(TextFiles, Utf16TemplateIsNamedAndNothingIsWritten) {
    // Little-endian first, then big-endian written over the same file; both must give the same
    // messages.
    for (const bool big : {false, true}) {
        put("tpl/u16.kr", utf16("$opt\n    %source origin\n    %keywords \"opt [bset]\"\n", big));
        RunResult r = krdesk({"-m", "u16", "-o", "u.kr"});
        EXPECT_EQ(r.out, "");
        // The reason comes first, then the usual "not found" line, since the unreadable template
        // counts as absent.
        EXPECT_EQ(r.err, utf16Line("tpl\\u16.kr") + "错误: 未找到模板 'u16'\n");
        EXPECT_FALSE(has("u.kr"));

        // The listing leaves it out the same way.
        r = krdesk({"-l"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "未找到任何模板文件。\n");
        EXPECT_EQ(r.err, utf16Line("tpl\\u16.kr"));
    }
}

TEST_F(TextFiles, DefineOfAMarkedTaskFileKeepsTheMarkAndFindsItsSection) {
    put("tpl/dft.yaml", "name: dft\nvariables:\n  func: B3LYP\n");
    const std::string task = "define:\n  func: old\n\n$opt\n  %keywords \"[func]\"\n";
    put("t.kr", kMark + task);
    put("plain.kr", task);
    RunResult r = krdesk({"-v", "t.kr", "dft"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "已为文件 t.kr 生成 define 部分（使用变量模板: dft）\n");
    // The old section is replaced as in the same file without the mark.
    ASSERT_EQ(krdesk({"-v", "plain.kr", "dft"}).status, 0);
    const std::string plain = get("plain.kr");
    // Without this check the comparison below would also pass if both files had kept the old
    // section.
    EXPECT_EQ(plain.find("old"), std::string::npos) << plain;
    EXPECT_EQ(get("t.kr"), kMark + plain);

    // A marked YAML gives its values.
    put("tpl/win.yaml", kMark + "name: win\r\nvariables:\r\n  func: PBE0\r\n");
    put("w.kr", "$opt\n  [func]\n");
    r = krdesk({"-v", "w.kr", "win"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("w.kr"), "define:\n  func: PBE0\n\n$opt\n  [func]\n");
}

TEST_F(TextFiles, Utf16YamlOrTaskFileFailsAndLeavesTheTaskFile) {
    const std::string task = "$opt\n  %keywords \"[func]/[bset]\"\n";
    put("t.kr", task);
    put("tpl/u.yaml", utf16("name: u\nvariables:\n  func: B3LYP\n  bset: def2-svp\n"));
    RunResult r = krdesk({"-v", "t.kr", "u"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, utf16Line("tpl\\u.yaml") + "错误: 未找到变量模板 'u'\n");
    // The task file is compared whole, so a partly written define section would show.
    EXPECT_EQ(get("t.kr"), task);

    // This time the YAML is readable, so the failure can only come from the task file.
    put("tpl/dft.yaml", "name: dft\nvariables:\n  func: B3LYP\n");
    const std::string wide = utf16(task);
    put("w.kr", wide);
    r = krdesk({"-v", "w.kr", "dft"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, utf16Line("w.kr") + "错误: 无法读取文件 w.kr\n");
    EXPECT_EQ(get("w.kr"), wide);
}

TEST_F(TextFiles, MarkedConfigurationFileIsRead) {
    put("conf.d/c.kr", "");
    put("kelvrun.conf", kMark + "KELVRUN_TEMPLATE_PATH = conf.d\r\n");
    // Does not use the krdesk() helper, because that sets KELVRUN_TEMPLATE_PATH in the
    // environment, and here the value has to come from kelvrun.conf. A mark left on the key or a
    // "\r" left on the value would keep conf.d from being found.
    krtest::RunOptions o;
    o.args = {"-l"};
    o.cwd = dir.path();
    o.env = {{"HOME", dir.path()}, {"USERPROFILE", dir.path()}};
    RunResult r = krtest::runKrdeskText(o);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "可用模板:\n  c (General)\n");
}

TEST_F(TextFiles, ProjectTemplateWithAMarkNamesItsFirstBlock) {
    put("proj/p.projkr", kMark + "$opt\n  %source\n$freq\n");
    put("proj/water/water.kr", "task");
    put("proj/water/opt/a.out", "A");
    // "-n opt" names the block right behind the mark, so it is found only if the mark is skipped.
    // The file water/opt/a.out is then collected as results/a_water.out.
    RunResult r = krdesk({"proj/p.projkr", "-n", "opt", "--collect", "*.out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("proj/results/a_water.out"), "A");

    put("proj/p.projkr", utf16("$opt\n  %source\n$freq\n"));
    r = krdesk({"proj/p.projkr", "-n", "opt", "--collect", "*.out"});
    EXPECT_EQ(r.status, 1);
    // The message gives the full path although the argument was relative, so the expected text is
    // built from the test directory in the program's own notation.
    const std::string projkr = krtest::hostPath(dir / "proj") + krtest::sep() + "p.projkr";
    EXPECT_EQ(r.err, "错误: 文件 " + projkr + " 是 UTF-16 文本，请另存为 UTF-8\n"
                     "错误: 在 .projkr 中未找到任务块 $opt\n");
}

TEST_F(TextFiles, KrxKeepsTheTemplatesMarkAndReadsItsDefineSection) {
    put("t.krx", kMark + "define:\n  a: 1\n\n$opt\n  [a] [b]\n");
    put("mol.xyz", "");
    // Only b lacks a definition, so one line of input is enough. Input from a pipe is not echoed,
    // which is why the next message follows the prompt on the same line.
    RunResult r = krx({"t.krx", "--no-run"}, "B\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "[krx] Undefined variables:\n  - b\n[krx] Please input the value for b: "
              "[krx] The following define variables have been filled: b\n"
              "[krx] The new file has been generated: mol.kr  (from template: t.krx)\n"
              "[krx] --no-run: do not call run.bat.\n");
    // The answer joins the existing define section after a, and the placeholders stay as they are.
    // The output takes its name from mol.xyz. The template's last newline is missing here, unlike
    // in the unfilled copy below.
    EXPECT_EQ(get("mol.kr"), kMark + "define:\n  a: 1\n  b: B\n\n$opt\n  [a] [b]");

    // Nothing to fill: the copy is the template byte for byte.
    put("full.krx", kMark + "define:\n  a: 1\n\n$opt\n  [a]\n");
    r = krx({"full.krx", "--no-run"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("mol.kr"), kMark + "define:\n  a: 1\n\n$opt\n  [a]\n");
}

TEST_F(TextFiles, KrxRefusesAUtf16Template) {
    put("t.krx", utf16("$opt\n  %keywords \"[bset]\"\n"));
    put("mol.xyz", "");
    // An earlier result is put in place to show that a refused template does not empty or replace
    // it.
    put("mol.kr", "old");
    RunResult r = krx({"t.krx", "--no-run"}, "x\n");
    EXPECT_EQ(r.status, 1);
    // Empty output shows that no value was asked for, although an answer was ready on standard
    // input.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "[krx] Template file is UTF-16 text, save it as UTF-8: t.krx\n"
                     "[krx] Failed to write .kr: " + krtest::hostPath(dir / "mol.kr") + "\n"
                     "  reason: template is UTF-16 text\n");
    EXPECT_EQ(get("mol.kr"), "old");
    // The exact listing also rules out a temporary file left behind by the failed write.
    EXPECT_EQ(krtest::listDir(dir.path()), (std::vector<std::string>{"mol.kr", "mol.xyz", "t.krx"}));
}

}  // namespace
