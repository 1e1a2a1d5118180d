// Links to directories in the trees krdesk walks (the -r walk, the template
// library, collected trees) and device names as -b project names. The Linux
// links the tests make are what the Windows build sees under Wine as reparse
// points, so the same tests hold the Windows build to the same walks.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/ConsoleText.h"
#include "support/ProcessRunner.h"
#include "support/TestFs.h"

using krtest::RunResult;
using krtest::TempDir;
using Names = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test gets a fresh pair of directories, since gtest builds a new fixture object per test.
// HOME and USERPROFILE point into their own directory, apart from the tree under test, so nothing
// from a real home can change a result or turn up in a listing.
class Links : public ::testing::Test {
protected:
    RunResult krdesk(const std::string& cwd, const std::vector<std::string>& args, const std::string& input = "",
                     const std::map<std::string, std::string>& extraEnv = {}) const {
        krtest::RunOptions o;
        o.args = args;
        o.cwd = cwd;
        o.input = input;
        o.env = {{"HOME", home.path()}, {"USERPROFILE", home.path()}};
        // Applied last, so an entry in extraEnv replaces a default of the same name.
        for (const auto& [k, v] : extraEnv) o.env[k] = v;
        return krtest::runKrdeskText(o);
    }
    // The target is stored as given, so a relative one resolves from the directory that holds the
    // link, not from the working directory. The parent of the link must already exist, or the call
    // throws and the test fails.
    static void link(const std::string& target, const std::string& at) { fs::create_directory_symlink(target, at); }

    TempDir home;
    TempDir t;
};

}  // namespace

TEST_F(Links, RedoRemovesOnlyTheRecordsOfItsOwnTree) {
    krtest::writeFile(t / "here/m1/kr.status", "opt\n");
    krtest::writeFile(t / "other/m1/kr.status", "opt\n");
    link("../other", t / "here/link");
    // Resolves from here/m1 back to here, so a walk that entered it would go round in a cycle.
    link("..", t / "here/m1/loop");

    RunResult r = krdesk(t / "here", {"-r"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Comparing the whole text pins the count too: a walk through here/link would delete a second
    // record and report 2.
    EXPECT_EQ(r.out, "已删除: " + krtest::written(".\\m1\\kr.status") + "\n\n共删除 1 个 kr.status 文件\n");
    EXPECT_FALSE(krtest::exists(t / "here/m1/kr.status"));
    EXPECT_EQ(krtest::readFile(t / "other/m1/kr.status"), "opt\n");
}

TEST_F(Links, LibraryWalkListsALinkBackUpWithoutEnteringIt) {
    const std::string lib = t / "lib";
    krtest::writeFile(lib + "/opt.kr", "$opt\n  %source origin\n");
    krtest::writeFile(lib + "/geo/freq.kr", "$freq\n  %source opt\n");
    // Leads from lib/geo back to lib, which would make freq.kr reachable again as
    // geo/up/geo/freq.kr.
    link("..", lib + "/geo/up");
    // The link dangles until the next line creates its target, which a symbolic link allows.
    link(t / "elsewhere", lib + "/ext");
    krtest::writeFile(t / "elsewhere/far.kr", "$far\n");

    for (const char* mode : {"-l", "-c"}) {
        RunResult r = krdesk(t.path(), {mode}, "", {{"KELVRUN_TEMPLATE_PATH", lib}});
        EXPECT_EQ(r.status, 0) << mode << "\n" << r.err;
        EXPECT_EQ(r.err, "") << mode;
        EXPECT_TRUE(contains(r.out, "opt")) << mode << "\n" << r.out;
        EXPECT_TRUE(contains(r.out, "freq")) << mode << "\n" << r.out;
        EXPECT_FALSE(contains(r.out, "far")) << mode << "\n" << r.out;
    }
    RunResult list = krdesk(t.path(), {"-l"}, "", {{"KELVRUN_TEMPLATE_PATH", lib}});
    // Each template once: nothing is reached a second time through "up".
    EXPECT_EQ(list.out.find("freq"), list.out.rfind("freq")) << list.out;
}

TEST_F(Links, CollectedTreeKeepsALinkedDirectoryAsAnEmptyOne) {
    const std::string proj = t / "proj";
    krtest::writeFile(proj + "/p.projkr", "$opt\n  %source\n    g16\n");
    krtest::writeFile(proj + "/water/water.kr", "task file stand-in");
    const std::string plot = proj + "/water/opt/plot";
    krtest::writeFile(plot + "/a.png", "A");
    krtest::writeFile(t / "ext/big.dat", "not to be copied");
    link(t / "ext", plot + "/ext");
    // Leads to water/opt, the parent of plot, so a copy that followed it would meet plot inside
    // itself.
    link("..", plot + "/loop");

    RunResult r = krdesk(t.path(), {"proj/p.projkr", "-n", "opt", "--collect", "plot"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.out, "\nCollected 1 item(s) into ")) << r.out;
    const std::string res = proj + "/results";
    EXPECT_EQ(krtest::listDir(res), Names{"plot_water"});
    const std::string copy = res + "/plot_water";
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(krtest::listDir(copy), (Names{"a.png", "ext", "loop"}));
    EXPECT_EQ(krtest::readFile(copy + "/a.png"), "A");
    for (const char* name : {"ext", "loop"}) {
        // Needed beside the next check, because is_directory follows links and would also accept a
        // link to a directory.
        EXPECT_FALSE(krtest::isSymlink(copy + "/" + name)) << name;
        EXPECT_TRUE(fs::is_directory(copy + "/" + name)) << name;
        EXPECT_EQ(krtest::listDir(copy + "/" + name), Names{}) << name;
    }
}

TEST_F(Links, CollectGlobsDoNotDescendThroughALink) {
    const std::string proj = t / "proj";
    krtest::writeFile(proj + "/p.projkr", "$opt\n");
    krtest::writeFile(proj + "/water/water.kr", "task file stand-in");
    const std::string block = proj + "/water/opt";
    krtest::writeFile(block + "/top.png", "T");
    krtest::writeFile(block + "/d/x.png", "X");
    krtest::writeFile(t / "ext/y.png", "Y");
    link(t / "ext", block + "/e");
    link("..", block + "/d/up");

    // Neither pattern matches top.png directly, as both ask for at least one directory. Through
    // the links, the first would also find e/y.png and the second d/up/top.png, so either one in
    // the results betrays a followed link.
    RunResult r = krdesk(t.path(), {"proj/p.projkr", "-n", "opt", "--collect", "*/*.png */*/*.png"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(krtest::listDir(proj + "/results"), Names{"x_water.png"}) << r.out;
}

TEST_F(Links, WindowsDeviceNamesAreRefusedAsProjectNames) {
    const std::string work = t / "work";
    krtest::writeFile(work + "/opt.kr", "$opt\n  %source\n    g16\n");
    krtest::writeFile(work + "/water.xyz", "geometry");
    const std::string base = t / "base";
    krtest::makeDirs(base);
    const Names names = {"nul", "CON", "aux", "Prn", "com1", "LPT9", "nul.txt", "AUX .kr"};
    for (const std::string& name : names) {
        // The name is the answer to the prompt, given on standard input.
        RunResult r = krdesk(work, {"-b"}, name + "\n", {{"KELVRUN_TASK_PATH", base}});
        // The status is 0 even for a refused name, so the refusal shows only in the error text and
        // in base staying empty.
        EXPECT_EQ(r.status, 0) << name;
        if (krtest::underWine()) {
            EXPECT_EQ(r.out, "请输入项目名: ") << name;
            EXPECT_EQ(r.err,
                      "错误：创建项目失败 - 项目名不能是设备名 CON PRN AUX NUL COM1-COM9 LPT1-LPT9（带扩展名也不行）\n")
                << name;
            EXPECT_EQ(krtest::listDir(base), Names{}) << name;
        } else {
            // Ordinary names on Linux.
            EXPECT_EQ(r.err, "") << name;
            // base is shared by all rounds and fills up here, so only the project of this round is
            // looked for.
            EXPECT_TRUE(krtest::exists(base + "/" + name + "/" + name + ".projkr")) << name;
        }
    }
    EXPECT_EQ(krtest::listDir(work), (Names{"opt.kr", "water.xyz"}));
    // Names that only begin like a device are names.
    if (krtest::underWine()) {
        // Each just misses the rule: console is longer than con, com10 has a second digit, lpt0 is
        // below the range 1 to 9, and auxi.kr without its extension is not aux.
        for (const std::string name : {"console", "com10", "lpt0", "auxi.kr"}) {
            RunResult r = krdesk(work, {"-b"}, name + "\n", {{"KELVRUN_TASK_PATH", base}});
            EXPECT_FALSE(contains(r.err, "创建项目失败")) << name << "\n" << r.err;
            EXPECT_TRUE(contains(r.out, "\n项目创建完成！\n")) << name << "\n" << r.out;
        }
    }
}
