// On Linux every listing whose order the user sees (templates, variable
// templates, task and geometry files of -b, the -r walk) takes each
// directory's names sorted bytewise, so the same tree gives the same run.
// Names are created out of order so that the file system's own order shows.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/ConsoleText.h"
#include "support/ProcessRunner.h"
#include "support/TestFs.h"

using krtest::RunResult;
using krtest::TempDir;

namespace {

// Skipping in SetUp keeps the test bodies from running under Wine, where the expected orders do
// not apply.
class SortedListings : public ::testing::Test {
protected:
    void SetUp() override { KR_SKIP_UNDER_WINE("Windows keeps its listing's order"); }

    RunResult krdesk(const std::vector<std::string>& args, const std::string& input = "") const {
        krtest::RunOptions o;
        o.args = args;
        o.cwd = t.path();
        o.input = input;
        o.env = {{"HOME", t.path()}, {"KELVRUN_TEMPLATE_PATH", "tpl"}};
        return krtest::runKrdesk(o);
    }

    TempDir t;
};

}  // namespace

// Files and directories are sorted together, and capitals come first bytewise: B.kr, a, b, c.kr,
// zeta.kr. Entering a at its turn puts Z and alpha before beta. A file directly in tpl gets the
// category General, the others their directory's name.
TEST_F(SortedListings, TemplatesDepthFirstByName) {
    for (const std::string f : {"zeta.kr", "b/beta.kr", "B.kr", "a/alpha.kr", "a/Z.kr", "c.kr"}) {
        krtest::writeFile(t / ("tpl/" + f), "$" + f.substr(0, 1) + "\n");
    }
    const std::string want =
        "可用模板:\n  B (General)\n  Z (a)\n  alpha (a)\n  beta (b)\n  c (General)\n  zeta (General)\n";
    for (int run = 0; run < 2; ++run) {
        RunResult r = krdesk({"-l"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, want);
    }
    // -c keeps load order inside a category.
    EXPECT_EQ(krdesk({"-c"}).out, "General:\n  B\n  c\n  zeta\n\na:\n  Z\n  alpha\n\nb:\n  beta\n\n");
}

// Of two templates named opt the one met first wins: m sorts before x, although x was written
// first.
TEST_F(SortedListings, FirstTemplateAndVariableTemplateOfANameByOrder) {
    krtest::writeFile(t / "tpl/x/opt.kr", "$opt\n    %keywords \"from x\"\n");
    krtest::writeFile(t / "tpl/m/opt.kr", "$opt\n    %keywords \"from m\"\n");
    RunResult m = krdesk({"-m", "opt", "-o", "run.kr"});
    EXPECT_EQ(m.status, 0);
    EXPECT_NE(krtest::readFile(t / "run.kr").find("from m"), std::string::npos) << krtest::readFile(t / "run.kr");

    krtest::writeFile(t / "tpl/z.yaml", "name: dft\nvariables:\n  func: from-z\n");
    // This file has no name key and answers to dft by its file name, while z.yaml declares that
    // name. Directory a sorts before z.yaml, so from-a wins.
    krtest::writeFile(t / "tpl/a/dft.yml", "variables:\n  func: from-a\n");
    krtest::writeFile(t / "task.kr", "$opt\n    %keywords \"[func]\"\n");
    RunResult v = krdesk({"-v", "task.kr", "dft"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(krtest::readFile(t / "task.kr").rfind("define:\n  func: from-a\n", 0), 0u) << krtest::readFile(t / "task.kr");
}

TEST_F(SortedListings, BatchModeNumbersTaskFilesAndMakesTaskDirectoriesByName) {
    for (const std::string f : {"z.kr", "A.kr", "m.kr"}) krtest::writeFile(t / f, "$" + f.substr(0, 1) + "\n");
    for (const std::string g : {"c.xyz", "B.xyz", "a.xyz", "b.gjf"}) krtest::writeFile(t / g, g);
    // p is the project name and 2 picks from the sorted list A.kr, m.kr, z.kr, so m.kr becomes
    // p.projkr. Both geometry suffixes are sorted as one list: B, a, b, c.
    RunResult r = krdesk({"-b"}, "p\n2\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string want =
        "请输入项目名: \n找到多个kr文件:\n1. A.kr\n2. m.kr\n3. z.kr\n\n请选择要使用的kr文件 (输入序号): \n"
        "使用kr文件: m.kr\n\n找到 4 个几何文件\n已创建项目目录: ./p\n已创建项目模板文件: p.projkr\n"
        "已创建任务：B (符号链接到.projkr)\n已创建任务：a (符号链接到.projkr)\n"
        "已创建任务：b (符号链接到.projkr)\n已创建任务：c (符号链接到.projkr)\n"
        "\n项目创建完成！\n项目路径: ./p\n项目模板文件: ./p/p.projkr\n";
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(krtest::readFile(t / "p/p.projkr"), "$m\n");
}

TEST_F(SortedListings, RedoWalksDepthFirstByName) {
    for (const std::string rel : {"z/kr.status", "a/kr.status", "B/kr.status", "a/b/kr.status", "kr.status"}) {
        krtest::writeFile(t / rel, "opt\n");
    }
    RunResult r = krdesk({"-r"});
    EXPECT_EQ(r.status, 0);
    // At the top the names sort as B, a, kr.status, z, so the root's own file comes after those in
    // a. Inside a, b precedes kr.status, which is why the deeper file is deleted first.
    EXPECT_EQ(r.out,
              "已删除: ./B/kr.status\n已删除: ./a/b/kr.status\n已删除: ./a/kr.status\n已删除: ./kr.status\n"
              "已删除: ./z/kr.status\n\n共删除 5 个 kr.status 文件\n");
}
