// krdesk -v end to end: the define: section written into a task file from a
// variable template of the template directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/ConsoleText.h"
#include "support/ProcessRunner.h"
#include "support/TestFs.h"

namespace {

using krtest::RunResult;

// Runs krdesk -v on task files in a temporary directory and compares the messages and the
// resulting bytes. The bracketed names in a task file decide which entries its define: section
// gets, and a template like this one supplies the values. Tests write files with put(), start the
// program with krdesk(), check the report with expectSuccess() and read the result with get().
// Errors go to standard error while the status stays 0, so the text and the file content tell
// success from failure.
const char* const kDft =
    "name: \"dft\"\n"
    "description: \"DFT\"\n"
    "variables:\n"
    "  func: \"B3LYP\"\n"
    "  bset: 6-31G(d)\n"
    "  scrf: scrf=(smd,solvent=water)\n"
    "  DFT-D: em=gd3bj\n"
    "  func_orca: B3LYP/G\n"
    "  basis_orca: def2-svp\n"
    "  solvent_orca: SMD(water)\n"
    "  hash: 'a # b'\n"
    "  colon: x:y\n"
    "  quote: say \"hi\"\n";

class KrdeskVariable : public ::testing::Test {
protected:
    void SetUp() override { put("tpl/dft.yaml", kDft); }

    // The template path is relative and is found through the working directory. The output comes
    // back raw, so callers pass it through text() before comparing.
    RunResult krdesk(std::vector<std::string> args) {
        krtest::RunOptions o;
        o.args = std::move(args);
        o.cwd = dir.path();
        o.env = {{"HOME", dir.path()}, {"USERPROFILE", dir.path()},
                 {"KELVRUN_TEMPLATE_PATH", "tpl"}};
        return krtest::runKrdesk(o);
    }
    void put(const std::string& rel, const std::string& content) {
        krtest::writeFile(dir / rel, content);
    }
    std::string get(const std::string& rel) { return krtest::readFile(dir / rel); }

    // The Windows console streams are in text mode: "\n" leaves as "\r\n".
    static std::string text(const std::string& s) { return krtest::consoleText(s); }
    // The message names file and template by role, so it is the same whichever of the two was
    // typed first.
    void expectSuccess(const RunResult& r, const std::string& file, const std::string& tpl) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(text(r.out), "已为文件 " + file + " 生成 define 部分（使用变量模板: " + tpl + "）\n");
        EXPECT_EQ(text(r.err), "");
    }

    krtest::TempDir dir;
};

TEST_F(KrdeskVariable, FileWithoutDefineGetsSectionInFrontOfEverything) {
    // [func] and [bset] need values; [inputname] is filled in by the system and must not become an
    // entry.
    const std::string old = "#!/usr/bin/kelvrun\nautorun: true\n$opt\n  %keywords \"[func]/[bset] [inputname]\"\n";
    put("task.kr", old);
    expectSuccess(krdesk({"-v", "task.kr", "dft"}), "task.kr", "dft");
    // Entries are sorted by name, not by first use, and one blank line separates the new section
    // from the old text.
    EXPECT_EQ(get("task.kr"), "define:\n  bset: 6-31G(d)\n  func: B3LYP\n\n" + old);
}

TEST_F(KrdeskVariable, SampleOfTestModeRewrittenTwice) {
    const RunResult t = krdesk({"-t"});
    // Asserted, not expected: without the sample file the rest of the test has nothing to work on.
    ASSERT_EQ(t.status, 0) << t.err;
    const std::string sample = get("test/test.kr");
    const std::size_t header = sample.find("define: \n");
    ASSERT_NE(header, std::string::npos);
    // The first empty line after the header marks the end of the old section; everything between
    // the two is replaced.
    const std::size_t blank = sample.find("\n\n", header);
    ASSERT_NE(blank, std::string::npos);

    // Template name first, task file second: either order works.
    expectSuccess(krdesk({"-v", "dft", "test/test.kr"}), "test/test.kr", "dft");
    const std::string once = get("test/test.kr");
    // Sorting is by byte value, so the capitals of DFT-D come first. cdft is used in the sample
    // but has no value in the template and stays empty, while basis_orca has a value but is not
    // used and is left out. The scrf value is quoted; it is the one here that holds a comma.
    const std::string entries =
        "define:\n  DFT-D: em=gd3bj\n  bset: 6-31G(d)\n  cdft: \n  func: B3LYP\n"
        "  func_orca: B3LYP/G\n  scrf: \"scrf=(smd,solvent=water)\"\n  solvent_orca: SMD(water)\n";
    std::string rest = sample.substr(blank + 1);  // from the blank line on
    if (!rest.empty() && rest.back() == '\n') rest.pop_back();  // the last line end is lost
    EXPECT_EQ(once, sample.substr(0, header) + entries + "\n" + rest);
    EXPECT_NE(once.find("solvent_orca: SMD(water)\n\n\n#"), std::string::npos);

    expectSuccess(krdesk({"--variable", "test/test.kr", "dft"}), "test/test.kr", "dft");
    const std::string twice = get("test/test.kr");
    if (!rest.empty() && rest.back() == '\n') rest.pop_back();  // and once more
    EXPECT_EQ(twice, sample.substr(0, header) + entries + "\n\n" + rest);
}

TEST_F(KrdeskVariable, IndentedHeaderQuotingAndMissingValues) {
    // No blank line follows this section, so the $sp line has to end it. The entry called old is
    // used nowhere and disappears.
    put("a.kr",
        "# [func] in a comment counts\n  define:\n  func: old\n  old: gone\n$sp\n"
        "  %keywords [hash] [colon] [quote] [nothere] [ taskname ]\n");
    expectSuccess(krdesk({"-v", "a.kr", "dft"}), "a.kr", "dft");
    // The header loses its indentation. Values holding ":" or "#" get quotes, the unknown name
    // gets an empty value, and [ taskname ] with its inner blanks makes no entry.
    EXPECT_EQ(get("a.kr"),
              "# [func] in a comment counts\ndefine:\n  colon: \"x:y\"\n  func: B3LYP\n"
              "  hash: \"a # b\"\n  nothere: \n  quote: \"say \"hi\"\"\n\n$sp\n"
              "  %keywords [hash] [colon] [quote] [nothere] [ taskname ]");
}

TEST_F(KrdeskVariable, CrlfFileGetsMixedLineEnds) {
    put("c.kr", "define:\r\n  func: x\r\n\r\n$opt\r\n  [func]\r\n");
    expectSuccess(krdesk({"-v", "c.kr", "dft"}), "c.kr", "dft");
    // Lines of the new section end in "\n", while the lines kept from the file still carry their
    // "\r".
    EXPECT_EQ(get("c.kr"), "define:\n  func: B3LYP\n\n\r\n$opt\r\n  [func]\r");
}

TEST_F(KrdeskVariable, CrlfVariableTemplateReadsLikeItsTwin) {
    // Covers the .yml ending too. The single quotes and the "\r" are not part of the value, so
    // plain PBE0 is written.
    put("tpl/win.yml", "name: win\r\nvariables:\r\n  func: 'PBE0'\r\n");
    put("w.kr", "$opt\n  [func]\n");
    expectSuccess(krdesk({"-v", "w.kr", "win"}), "w.kr", "win");
    EXPECT_EQ(get("w.kr"), "define:\n  func: PBE0\n\n$opt\n  [func]\n");
}

TEST_F(KrdeskVariable, MissingTemplateLeavesFileUnchanged) {
    const std::string old = "$opt\n  [func]\n";
    put("m.kr", old);
    // Template names are case-sensitive: "DFT" does not find dft, though it equals that template's
    // description.
    for (const std::string name : {"DFT", "nope"}) {
        const RunResult r = krdesk({"-v", "m.kr", name});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(text(r.out), "");
        EXPECT_EQ(text(r.err), "错误: 未找到变量模板 '" + name + "'\n");
        EXPECT_EQ(get("m.kr"), old);
    }
    // A byte-order mark is not text: the name: line in front of it counts.
    put("tpl/bom.yaml", "\xEF\xBB\xBFname: fancy\nvariables:\n  func: M06\n");
    // The name: line takes precedence over the file name: bom.yaml is found as fancy and not as
    // bom.
    EXPECT_EQ(text(krdesk({"-v", "m.kr", "bom"}).err), "错误: 未找到变量模板 'bom'\n");
    expectSuccess(krdesk({"-v", "m.kr", "fancy"}), "m.kr", "fancy");
    EXPECT_EQ(get("m.kr"), "define:\n  func: M06\n\n" + old);
}

TEST_F(KrdeskVariable, NoVariablesAndUnreadableFile) {
    // System placeholders and empty brackets need no definition, so the file must come back byte
    // for byte.
    const std::string old = "$opt\n  [inputname] [taskname] [rootname] [originname] []\n";
    put("n.kr", old);
    // No template directory at all: it is not looked at when nothing is needed.
    krtest::RunOptions o;
    o.args = {"-v", "n.kr", "dft"};
    o.cwd = dir.path();
    o.env = {{"HOME", dir.path()}, {"USERPROFILE", dir.path()},
             {"KELVRUN_TEMPLATE_PATH", "missing"}};
    RunResult r = krtest::runKrdesk(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(text(r.out), "文件 n.kr 中没有需要定义的变量\n");
    EXPECT_EQ(get("n.kr"), old);

    // A missing task file is reported and must not be created by the attempt.
    r = krdesk({"-v", "absent.kr", "dft"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(text(r.err), "错误: 无法读取文件 absent.kr\n");
    EXPECT_FALSE(krtest::exists(dir / "absent.kr"));
}

TEST_F(KrdeskVariable, FailedWriteLeavesTheFileWhole) {
    KR_SKIP_UNDER_WINE("needs a POSIX shell and a file-size limit");
    // A file-size limit smaller than the new content: the write fails part
    // way, and the task file keeps its old bytes.
    std::string old = "$opt\n  [func]\n";
    // Makes about 4900 bytes: 14 for the start, then 200 lines of 23 to 25 bytes. That exceeds the
    // limit of 4 blocks whether the shell counts 512 or 1024 bytes to a block.
    for (int i = 0; i < 200; ++i) old += "  %process echo line " + std::to_string(i) + "\n";
    put("big.kr", old);
    krtest::RunOptions o;
    o.args = {"-v", "big.kr", "dft"};
    o.cwd = dir.path();
    o.env = {{"HOME", dir.path()}, {"KELVRUN_TEMPLATE_PATH", "tpl"}};
    // Ignoring XFSZ makes the write return an error instead of killing the process, and an ignored
    // signal stays ignored across exec. "$0" is the program path that follows the script text, and
    // "$@" its arguments.
    o.prefix = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 4; exec \"$0\" \"$@\""};
    const RunResult r = krtest::run(krtest::krdeskPath(), o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "错误: 无法写入文件 big.kr\n");
    EXPECT_EQ(get("big.kr"), old);
    // The listing also proves that no partly written extra file is left beside the task file.
    EXPECT_EQ(krtest::listDir(dir.path()), (std::vector<std::string>{"big.kr", "tpl"}));
}

TEST_F(KrdeskVariable, UnwritableFileReported) {
    KR_SKIP_UNDER_WINE("permission bits");
    // Permission bits do not hold back root, so the program must run as an ordinary user; where
    // that is impossible the test is skipped.
    const auto prefix = krtest::unprivilegedPrefix();
    if (!prefix) GTEST_SKIP() << "cannot drop privileges here";
    const std::string old = "$opt\n  [func]\n";
    put("ro/r.kr", old);
    dir.openToAll();
    namespace fs = std::filesystem;
    // Others may read and enter both directories but not create files in them, so the task file
    // can be neither overwritten nor replaced by a new one.
    for (const std::string& p : {dir / "tpl", dir / "ro"}) {
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    }
    // The template stays readable for everyone, so the run gets past the lookup and fails only at
    // the write.
    fs::permissions(dir / "tpl/dft.yaml", fs::perms::owner_read | fs::perms::owner_write |
                                              fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir / "ro/r.kr", fs::perms::owner_read | fs::perms::group_read |
                                         fs::perms::others_read);
    krtest::RunOptions o;
    o.args = {"-v", "ro/r.kr", "dft"};
    o.cwd = dir.path();
    o.env = {{"HOME", dir.path()}, {"KELVRUN_TEMPLATE_PATH", "tpl"}};
    o.prefix = *prefix;
    const RunResult r = krtest::run(krtest::krdeskPath(), o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "错误: 无法写入文件 ro/r.kr\n");
    EXPECT_EQ(get("ro/r.kr"), old);
}

}  // namespace
