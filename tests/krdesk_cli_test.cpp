// krdesk's command line: option dispatch, argument errors, exit statuses and
// both usage texts, run against the real program.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/ConsoleText.h"
#include "support/ProcessRunner.h"
#include "support/TestFs.h"

namespace {

// The position moves past the inserted text, so a replacement that itself contains the searched
// text is not replaced again: "a" to "aa" turns "aba" into "aabaa". The searched text must not be
// empty, or the string would grow without end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
        s.replace(pos, from.size(), to);
    return s;
}

// Looks the file up below the source directory, so the result does not depend on where the test is
// started.
std::string fixture(const std::string& name) {
    return krtest::readFile(krtest::sourceDir() + "/fixtures/usage/" + name);
}

// One temporary directory serves as home and holds both tpl, the template library, and work, where
// krdesk runs. They are kept apart so that a listing of work shows just what a run has written.
// Most tests go through run(), and those that need other input or a different environment fill in
// RunOptions themselves.
class KrdeskCli : public ::testing::Test {
protected:
    krtest::TempDir dir;
    std::string templates;

    void SetUp() override {
        templates = dir / "tpl";
        // One template lies in a subdirectory and the other directly in the library root, which
        // gives both layouts. The subdirectory's name is what -l shows in parentheses.
        krtest::writeFile(templates + "/opt/opt.kr", "$opt\n    %source origin\n");
        krtest::writeFile(templates + "/freq.kr", "$freq\n    %source opt\n");
        krtest::makeDirs(dir / "work");
    }

    // The template path is part of the default environment, so a test of the fallbacks cannot use
    // this method. extraEnv can replace a value but not remove one.
    krtest::RunResult run(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& extraEnv = {}) {
        krtest::RunOptions o;
        o.args = args;
        o.cwd = dir / "work";
        o.env = {{"HOME", dir.path()}, {"USERPROFILE", dir.path()},
                 {"KELVRUN_TEMPLATE_PATH", templates}};
        for (const auto& kv : extraEnv) o.env[kv.first] = kv.second;
        return krtest::runKrdeskText(o);
    }

    // The program name as krdesk saw it: the path on Linux; under Wine it is
    // read back from the usage's first line.
    static std::string programName(const std::string& out) {
        if (!krtest::underWine()) return krtest::krdeskPath();
        const std::string head = "用法: ";
        const std::string tail = " [选项] [模板名称列表]\n";
        const std::size_t end = out.find(tail);
        // When the first line does not have the expected form, "?" makes the later comparison fail
        // with a readable difference, and substr is never called with a missing end position.
        if (out.rfind(head, 0) != 0 || end == std::string::npos) return "?";
        // Returns what stands between the two fixed pieces, so a name containing blanks is kept
        // whole.
        return out.substr(head.size(), end - head.size());
    }

    // The main text is followed directly by the ProjKR text, with no separator between them, so
    // main.txt must end with its own line break.
    static std::string mainUsage(const std::string& program) {
        return replaceAll(fixture("main.txt"), "{program}", program) +
               replaceAll(fixture("projkr.txt"), "{program}", program);
    }
    static std::string projkrUsage(const std::string& program) {
        return replaceAll(fixture("projkr.txt"), "{program}", program);
    }
};

// The usage tests compare against these files, so a fixture cut short together with the program's
// text would go unnoticed without the counts. Line breaks are counted, which means a last line
// without one would not add to the number.
TEST_F(KrdeskCli, FixturesHaveTheDocumentedShape) {
    auto lines = [](const std::string& s) {
        int n = 0;
        for (char c : s) n += c == '\n';
        return n;
    };
    EXPECT_EQ(lines(fixture("main.txt")), 50);
    EXPECT_EQ(lines(fixture("projkr.txt")), 24);
}

TEST_F(KrdeskCli, UsageTextsByteForByte) {
    // No argument: both texts, status 1.
    krtest::RunResult r = run({});
    // Under Wine this name comes from the very output being checked. The comparisons below then
    // prove that it is used consistently, not that it is correct.
    const std::string program = programName(r.out);
    if (!krtest::underWine()) {
        EXPECT_EQ(program, krtest::krdeskPath());
    }
    EXPECT_EQ(r.out, mainUsage(program));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);

    for (const char* help : {"-h", "--help"}) {
        // The words after the help option are ignored: even the unknown -x gives no error. Apart
        // from the status the result equals that of a call without arguments.
        r = run({help, "ignored", "-x"});
        EXPECT_EQ(r.out, mainUsage(program)) << help;
        EXPECT_EQ(r.err, "") << help;
        EXPECT_EQ(r.status, 0) << help;
    }

    // The .projkr form prints the ProjKR text alone.
    r = run({"p.projkr", "-h"});
    // No p.projkr exists in the working directory, so help is answered before the project file is
    // checked.
    EXPECT_EQ(r.out, projkrUsage(program));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(KrdeskCli, ArgumentErrors) {
    // The usage field names the text expected on standard output. Errors go to standard error, so
    // the two are compared separately, and None demands an empty standard output.
    struct Case {
        std::vector<std::string> args;
        std::string err;
        enum { None, Main, Projkr } usage;
        int status;
    };
    // In the .projkr form the status does not depend on the error alone: "p.projkr bogus -h"
    // reports the unknown word, yet ends with 0, and so does a -h standing right after -n. With
    // --merge, out.kr belongs to -o and -x is ignored, which leaves no template name. Extensions
    // are matched by exact case, so for -v the word a.KR counts as a template name and t as a
    // second one.
    const std::vector<Case> cases = {
        // Unknown first arguments, after the library was loaded.
        {{""}, "未知选项: \n", Case::Main, 1},
        {{"foo"}, "未知选项: foo\n", Case::Main, 1},
        {{"-x", "-h"}, "未知选项: -x\n", Case::Main, 1},
        {{"--LIST"}, "未知选项: --LIST\n", Case::Main, 1},
        {{"p.PROJKR", "-n", "opt"}, "未知选项: p.PROJKR\n", Case::Main, 1},
        {{"-p.projkr"}, "未知选项: -p.projkr\n", Case::Main, 1},
        // The .projkr form.
        {{"p.projkr", "-n"}, "错误: -n/--name 需要一个参数\n", Case::Projkr, 1},
        {{"p.projkr", "-n", "opt", "--exec"}, "错误: --exec 需要一个参数\n", Case::Projkr, 1},
        {{"p.projkr", "--collect"}, "错误: --collect 需要一个参数\n", Case::Projkr, 1},
        {{"p.projkr", "--bogus", "x"}, "未知参数: --bogus\n", Case::Projkr, 1},
        {{"p.projkr", "--help"}, "", Case::Projkr, 0},
        {{"p.projkr", "bogus", "-h"}, "未知参数: bogus\n", Case::Projkr, 0},
        {{"p.projkr", "-n", "-h", "--collect"}, "错误: --collect 需要一个参数\n", Case::Projkr, 0},
        // -m
        {{"-m"}, "错误: 请指定要合并的模板名称\n", Case::None, 1},
        {{"--merge", "-o", "out.kr", "-x"}, "错误: 请指定要合并的模板名称\n", Case::None, 1},
        {{"-m", "opt", "-o"}, "错误: -o/--output 需要一个参数\n", Case::None, 1},
        {{"-m", "opt", "--output"}, "错误: -o/--output 需要一个参数\n", Case::None, 1},
        {{"-m", "opt", "-d"}, "错误: -d/--dir 需要一个参数\n", Case::None, 1},
        // -v
        {{"-v"}, "错误: -v/--variable 需要两个参数：一个 .kr 文件和一个变量模板名\n", Case::None, 1},
        {{"--variable", "a.kr"}, "错误: -v/--variable 需要两个参数：一个 .kr 文件和一个变量模板名\n",
         Case::None, 1},
        {{"-v", "a.kr", "-h"}, "错误: -v/--variable 的参数不能是选项\n", Case::None, 1},
        {{"-v", "a.kr", "b.kr"}, "错误: 只能指定一个 .kr 文件\n", Case::None, 1},
        {{"-v", "a.kr", "t", "u"}, "错误: 只能指定一个变量模板名\n", Case::None, 1},
        {{"-v", "a.KR", "t"}, "错误: 只能指定一个变量模板名\n", Case::None, 1},
        {{"-v", "", "t"}, "错误: 未找到 .kr 文件\n", Case::None, 1},
        {{"-v", "a.kr", ""}, "错误: 未找到变量模板名\n", Case::None, 1},
    };
    // Read once from a call without arguments, because under Wine the usage text is the one place
    // that shows the name.
    const std::string program = programName(run({}).out);
    for (const Case& c : cases) {
        // The brackets keep an empty argument visible in a failure message, as in [-v][][t].
        std::string label;
        for (const std::string& a : c.args) label += "[" + a + "]";
        const krtest::RunResult r = run(c.args);
        EXPECT_EQ(r.err, c.err) << label;
        EXPECT_EQ(r.status, c.status) << label;
        const std::string usage = c.usage == Case::Main     ? mainUsage(program)
                                  : c.usage == Case::Projkr ? projkrUsage(program)
                                                            : std::string();
        EXPECT_EQ(r.out, usage) << label;
    }
    // Nothing of these runs wrote a file.
    EXPECT_TRUE(krtest::listDir(dir / "work").empty());
}

TEST_F(KrdeskCli, LibraryLoadsBeforeTheModeSpeaks) {
    const std::string missing = dir / "nope";
    krtest::RunResult r = run({"foo"}, {{"KELVRUN_TEMPLATE_PATH", missing}});
    // A missing library is reported but does not stop the run: the mode still prints its own error
    // afterwards. The order of the two lines is the point of the test.
    EXPECT_EQ(r.err, "模板目录不存在: \"" + missing + "\"\n未知选项: foo\n");
    EXPECT_EQ(r.status, 1);

    r = run({"-m"}, {{"KELVRUN_TEMPLATE_PATH", missing}});
    EXPECT_EQ(r.err, "模板目录不存在: \"" + missing + "\"\n错误: 请指定要合并的模板名称\n");
    EXPECT_EQ(r.status, 1);

    // -r, -t, -b and -i do not load it.
    r = run({"-r"}, {{"KELVRUN_TEMPLATE_PATH", missing}});
    // Silence about the missing directory is the evidence that the library was not read.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(KrdeskCli, TemplateDirectorySetting) {
    // Environment wins over kelvrun.conf; kelvrun.conf over the fallback.
    const std::string other = dir / "other";
    // sp exists only in this directory, so its presence in a list tells which setting was used.
    krtest::writeFile(other + "/sp/sp.kr", "$sp\n    %source opt\n");
    krtest::writeFile(dir / "work/kelvrun.conf", "KELVRUN_TEMPLATE_PATH=" + other + "\n");

    // run() sets KELVRUN_TEMPLATE_PATH, which must beat the kelvrun.conf just written into the
    // working directory.
    krtest::RunResult r = run({"-l"});
    EXPECT_NE(r.out.find("  opt (opt)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("  sp"), std::string::npos) << r.out;

    // The options are built by hand to leave KELVRUN_TEMPLATE_PATH out, and are used again below
    // for the last fallback.
    krtest::RunOptions o;
    o.args = {"-l"};
    o.cwd = dir / "work";
    o.env = {{"HOME", dir.path()}, {"USERPROFILE", dir.path()}};
    r = krtest::runKrdesk(o);
    EXPECT_NE(krtest::consoleText(r.out).find("  sp (sp)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);

    // Neither: ./conf/kr_templates below the working directory.
    krtest::writeFile(dir / "work/kelvrun.conf", "# nothing\n");
    krtest::writeFile(dir / "work/conf/kr_templates/x/local.kr", "$local\n");
    r = krtest::runKrdesk(o);
    EXPECT_NE(krtest::consoleText(r.out).find("  local (x)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(KrdeskCli, FurtherWordsAndHelpAfterAnOption) {
    // "-h" after -l is no help request.
    krtest::RunResult r = run({"-l", "-h"});
    EXPECT_EQ(r.out.rfind("可用模板:\n", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("用法"), std::string::npos);
    EXPECT_EQ(r.status, 0);
    r = run({"--category", "--help"});
    // The category view prints the category with a colon and its templates indented below it, here
    // opt within opt.
    EXPECT_NE(r.out.find("opt:\n  opt\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);

    // -r and -u behave the same with or without further words.
    const krtest::RunResult redo = run({"-r"});
    // The working directory holds no kr.status file, so this run has nothing to change and the
    // next one starts from the same state. That makes the two outputs comparable.
    EXPECT_NE(redo.out.find("未找到任何 kr.status 文件"), std::string::npos) << redo.out;
    EXPECT_EQ(redo.status, 0);
    r = run({"--redo", "x", "-h"});
    EXPECT_EQ(r.out, redo.out);
    EXPECT_EQ(r.status, 0);

    const krtest::RunResult update = run({"-u"});
    EXPECT_EQ(update.status, 0);
    // The run without further words is the reference, so the test does not depend on the wording
    // of -u.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-u", "word"}, {"--update", "-x"}}) {
        r = run(args);
        EXPECT_EQ(r.out, update.out) << args[1];
        EXPECT_EQ(r.err, update.err) << args[1];
        EXPECT_EQ(r.status, 0) << args[1];
    }
}

TEST_F(KrdeskCli, BatchAndInteractiveIgnoreFurtherWords) {
    KR_SKIP_UNDER_WINE("the selector's single-key reads want a terminal or a POSIX pipe");
    krtest::RunOptions o;
    o.cwd = dir / "work";
    // The task path has to be set, since -b would otherwise stop with an error before reaching its
    // prompt.
    o.env = {{"HOME", dir.path()}, {"USERPROFILE", dir.path()},
             {"KELVRUN_TEMPLATE_PATH", templates}, {"KELVRUN_TASK_PATH", dir / "work"}};
    // Empty input ends -b at the name prompt, so the first run leaves no project behind that could
    // change the second.
    o.input = "";
    o.args = {"-b"};
    const krtest::RunResult batch = krtest::runKrdesk(o);
    o.args = {"--batch", "-h", "name"};
    krtest::RunResult r = krtest::runKrdesk(o);
    EXPECT_EQ(r.out, batch.out);
    EXPECT_EQ(r.err, batch.err);
    EXPECT_EQ(r.status, 0);

    // The single q leaves the selector, and it has to be supplied because the mode reads keys from
    // this pipe.
    o.input = "q";
    o.args = {"-i", "--help"};
    r = krtest::runKrdesk(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("opt (opt)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("用法"), std::string::npos);
}

TEST_F(KrdeskCli, MergeRunsWithNamesAndIgnoredOptions) {
    // --bogus is skipped and does not count as a template name, whereas -out.kr follows -o and is
    // taken as its value despite the dash.
    krtest::RunResult r = run({"-m", "opt", "--bogus", "freq", "-o", "-out.kr"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "任务文件已生成: -out.kr\n");
    const std::string merged = krtest::readFile(dir / "work/-out.kr");
    EXPECT_NE(merged.find("$opt"), std::string::npos);
    EXPECT_NE(merged.find("$freq"), std::string::npos);

    // Default output name.
    r = run({"--merge", "freq"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(krtest::exists(dir / "work/merged_task.kr"));

    // -d names the directory the merge takes its templates from.
    const std::string other = dir / "other";
    krtest::writeFile(other + "/sp.kr", "$sp\n    %source opt\n");
    // The environment still names the usual library, which has no sp, so success shows that -d
    // replaced it for this run.
    r = run({"-m", "-d", other, "sp", "-o", "sp_out.kr"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(krtest::readFile(dir / "work/sp_out.kr").find("$sp"), std::string::npos);
}

TEST_F(KrdeskCli, ProjkrFormReachesTheMode) {
    // A missing project file is the mode's own failed check: status 1 and no usage.
    krtest::RunResult r = run({"gone.projkr", "-n", "opt", "--exec", "true"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("错误: .projkr 文件不存在: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");

    // ".projkr" alone is the form too.
    r = run({".projkr"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("错误: .projkr 文件不存在: "), std::string::npos) << r.err;
}

TEST_F(KrdeskCli, WalkFailureEndsTheRunWithItsText) {
    KR_SKIP_UNDER_WINE("the Windows environment holds no invalid UTF-8");
    krtest::RunResult r = run({"-l"}, {{"KELVRUN_TEMPLATE_PATH", "bad\xff"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The offending byte is repeated unchanged in the message, and the list heading never appears
    // on standard output.
    EXPECT_EQ(r.err, "模板目录路径不是有效的 UTF-8: \"bad\xff\"\n");
}

TEST_F(KrdeskCli, UnreadableTemplateSubdirectoryEndsTheRun) {
    KR_SKIP_UNDER_WINE("needs POSIX permissions");
    // Root may read a directory whatever its permission bits say, so krdesk has to run without
    // root rights for the lock to have an effect.
    const auto prefix = krtest::unprivilegedPrefix();
    if (!prefix) GTEST_SKIP() << "cannot drop root rights here";
    krtest::makeDirs(templates + "/locked");
    // The unprivileged user must be able to enter this temporary directory and its work and tpl
    // directories. Without that the run could fail for a different reason.
    dir.openToAll();
    krtest::RunOptions o;
    o.args = {"-l"};
    o.cwd = dir / "work";
    o.env = {{"HOME", dir.path()}, {"KELVRUN_TEMPLATE_PATH", templates}};
    o.prefix = *prefix;
    // The lock is set after the tree has been opened, so that it is in force when krdesk starts.
    std::filesystem::permissions(templates + "/locked", std::filesystem::perms::none);
    const krtest::RunResult r = krtest::runKrdesk(o);
    EXPECT_EQ(r.status, 1);
    // The list is not printed in part: one unreadable subdirectory suppresses the readable
    // templates too.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("遍历模板目录失败"), std::string::npos) << r.err;
}

TEST_F(KrdeskCli, ChineseArgumentsSurvive) {
    // Arguments reach the modes as UTF-8 on both platforms. (Wine reads the
    // Unix argument bytes in the locale's encoding, hence LANG.)
    const std::map<std::string, std::string> utf8{{"LANG", "C.UTF-8"}};
    krtest::RunResult r = run({"模板"}, utf8);
    EXPECT_EQ(r.err, "未知选项: 模板\n");
    EXPECT_EQ(r.status, 1);
    // The first call checks that the text comes back in a message, and this one that it also works
    // as a file name on disk.
    r = run({"-m", "freq", "-o", "结果.kr"}, utf8);
    EXPECT_EQ(r.out, "任务文件已生成: 结果.kr\n");
    EXPECT_TRUE(krtest::exists(dir / "work/结果.kr"));
}

}  // namespace
