// krdesk <xxx.projkr> -n <block> --exec / --collect over a project tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/ConsoleText.h"
#include "support/ProcessRunner.h"
#include "support/RunCopy.h"
#include "support/TestFs.h"

using krtest::RunResult;
using krtest::TempDir;
using Names = std::vector<std::string>;

namespace {

// Project file shared by most tests. The lines starting with $ name its task blocks;
// ChecksComeInOrder expects them listed as opt, freq, soc, so renaming or reordering them here
// breaks that message.
const char* const kProjkr =
    "define:\n  x: 1\n$opt\n  %source\n    g16\n$freq\n  %process\n    echo\n$soc\n";

// A path text as krdesk forms it from an absolute Linux path: unchanged on
// Linux, with a drive and backslashes under Wine.
std::string kr(const std::string& linuxAbs) { return krtest::hostPath(linuxAbs); }

using krtest::sep;

// Gives each test its own project with benzene, ethanol and water, which the expected outputs
// visit in that order. Only ethanol and water have an opt directory, so a plain run with -n opt
// skips one molecule and works in two. Tests that need a different count add directories or files
// first.
class Projkr : public ::testing::Test {
protected:
    void SetUp() override {
        krtest::writeFile(proj + "/p.projkr", kProjkr);
        // A directory counts as a molecule because it holds a .kr file. The base name need not
        // match the directory: other tests use x.kr inside an oddly named one and still expect it
        // to be visited.
        for (const std::string m : {"benzene", "ethanol", "water"}) {
            krtest::writeFile(proj + "/" + m + "/" + m + ".kr", "task file stand-in");
        }
        krtest::makeDirs(proj + "/ethanol/opt");
        krtest::makeDirs(proj + "/water/opt");
        // benzene has no opt block directory.
    }

    // Runs krdesk from t, the parent of proj, so tests pass the relative path proj/p.projkr while
    // the output is expected to show absolute paths. The home variables point into a temporary
    // directory, which keeps the real user's home out of the run. The input text is what the
    // interactive questions read.
    RunResult projkr(const std::vector<std::string>& args, const std::string& input = "") const {
        krtest::RunOptions o;
        o.args = args;
        o.cwd = t.path();
        o.input = input;
        o.env = {{"HOME", home.path()}, {"USERPROFILE", home.path()}};
        return krtest::runKrdeskText(o);
    }
    // Path of a block directory as krdesk prints it, with the host's separator. What a glob
    // matched below it keeps forward slashes, so tests append pieces such as b/x.png literally.
    std::string block(const std::string& m, const std::string& b = "opt") const {
        return kr(proj) + sep() + m + sep() + b;
    }
    std::string results() const { return kr(proj) + sep() + "results"; }

    TempDir home;
    TempDir t;
    // Must stay declared after t: members are initialised in declaration order, and this one is
    // built from t.
    std::string proj = t / "proj";
};

}  // namespace

// One run covers the naming rule for each kind of item. The molecule goes before the last
// extension: a.tar.gz becomes a.tar_water.gz, README becomes README_water, and .bashrc, being all
// extension, becomes _water.bashrc.
TEST_F(Projkr, CollectNamesEveryKindOfItemAndReportsSkipsAndMisses) {
    const std::string w = proj + "/water/opt";
    krtest::writeFile(w + "/freq.out", "freq");
    krtest::writeFile(w + "/a.tar.gz", "tgz");
    krtest::writeFile(w + "/.bashrc", "rc");
    krtest::writeFile(w + "/README", "readme");
    const bool trailingDots = !krtest::underWine();  // Windows names cannot end in "."
    if (trailingDots) krtest::writeFile(w + "/x.", "xdot");
    krtest::writeFile(w + "/plot.d/inner.txt", "in");
    krtest::writeFile(w + "/plot/a.png", "A");
    krtest::writeFile(w + "/plot/sub/b.png", "B");
    // An existing result is replaced; a non-empty directory in the way is not.
    krtest::writeFile(proj + "/results/freq_water.out", "old");
    krtest::writeFile(proj + "/results/README_water/keep", "k");

    // Patterns come as one quoted group, as a second argument and through a repeated --collect.
    // They are expected to merge into one blank-separated list in the order given. Skips, misses
    // and a failed copy still leave the status at 0.
    RunResult r = projkr({"proj/p.projkr", "-n", "opt", "--collect", "*.out *.gz .bashrc", "README x. plot.d",
                          "--collect", "plot/*.png"});
    EXPECT_EQ(r.status, 0);
    const std::string src = block("water");
    const std::string dst = results() + sep();
    // The whole output is compared, so order matters: by molecule, then by pattern. README has its
    // [copy] line although the copy fails, but it is left out of the total: seven [copy] lines
    // give 6 items, or 5 where x. cannot exist.
    const std::string want =
        "\n[ProjKR Collect]\n"
        "  projkr  : " + kr(proj) + sep() + "p.projkr\n"
        "  task    : opt\n"
        "  patterns: *.out *.gz .bashrc README x. plot.d plot/*.png\n"
        "  results : " + results() + "\n"
        "\n"
        "[skip] benzene : " + block("benzene") + " (not found)\n"
        "[miss] ethanol : " + block("ethanol") + " / *.out\n"
        "[miss] ethanol : " + block("ethanol") + " / *.gz\n"
        "[miss] ethanol : " + block("ethanol") + " / .bashrc\n"
        "[miss] ethanol : " + block("ethanol") + " / README\n"
        "[miss] ethanol : " + block("ethanol") + " / x.\n"
        "[miss] ethanol : " + block("ethanol") + " / plot.d\n"
        "[miss] ethanol : " + block("ethanol") + " / plot/*.png\n"
        "[copy] " + src + sep() + "freq.out -> " + dst + "freq_water.out\n"
        "[copy] " + src + sep() + "a.tar.gz -> " + dst + "a.tar_water.gz\n"
        "[copy] " + src + sep() + ".bashrc -> " + dst + "_water.bashrc\n"
        "[copy] " + src + sep() + "README -> " + dst + "README_water\n"
        + (trailingDots ? "[copy] " + src + sep() + "x. -> " + dst + "x_water.\n" : "[miss] water : " + src + " / x.\n") +
        "[copy] " + src + sep() + "plot.d -> " + dst + "plot.d_water\n"
        "[copy] " + src + sep() + "plot/a.png -> " + dst + "a_water.png\n"
        "\nCollected " + (trailingDots ? "6" : "5") + " item(s) into " + results() + ".\n"
        "Note: 1 molecule(s) missing block directory 'opt'.\n";
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "Warning: failed to copy " + src + sep() + "README\n");

    const std::string res = proj + "/results";
    // Listed in byte order, capitals before the underscore before small letters, so x_water. can
    // simply be appended at the end.
    Names want_results = {"README_water", "_water.bashrc", "a.tar_water.gz", "a_water.png",
                          "freq_water.out", "plot.d_water"};
    if (trailingDots) want_results.push_back("x_water.");
    EXPECT_EQ(krtest::listDir(res), want_results);
    EXPECT_EQ(krtest::readFile(res + "/freq_water.out"), "freq");
    EXPECT_EQ(krtest::readFile(res + "/a_water.png"), "A");
    EXPECT_EQ(krtest::readFile(res + "/plot.d_water/inner.txt"), "in");
    EXPECT_EQ(krtest::readFile(res + "/README_water/keep"), "k");
}

TEST_F(Projkr, CollectCopiesTwiceMatchedItemsAndKeepsTheFirstOfOneName) {
    const std::string e = proj + "/ethanol/opt";
    krtest::writeFile(e + "/a/x.png", "from a");
    krtest::writeFile(e + "/b/x.png", "from b");
    krtest::writeFile(e + "/freq.out", "f");
    krtest::writeFile(e + "/plot/sub/deep/c.png", "C");
    krtest::writeFile(e + "/plot/.hidden", "H");

    // freq.out is one item matched twice; b/x.png a second item of a name
    // this run has filled already.
    RunResult r = projkr({"proj/p.projkr", "-n", "opt", "--collect", "*/x.png freq.* *.out plot"});
    // The total counts successful copies, not distinct files: a/x.png once, freq.out once for each
    // of its two patterns, and plot once make 4. The refused b/x.png adds nothing and does not
    // change the status.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nCollected 4 item(s) into "), std::string::npos) << r.out;
    const std::string dst = results() + sep() + "x_ethanol.png";
    EXPECT_EQ(r.err, "Warning: failed to copy " + block("ethanol") + sep() + "b/x.png: " + dst +
                         " was already collected from " + block("ethanol") + sep() + "a/x.png\n");
    const std::string res = proj + "/results";
    EXPECT_EQ(krtest::readFile(res + "/x_ethanol.png"), "from a");
    EXPECT_EQ(krtest::readFile(res + "/freq_ethanol.out"), "f");
    EXPECT_EQ(krtest::readFile(res + "/plot_ethanol/sub/deep/c.png"), "C");
    EXPECT_EQ(krtest::readFile(res + "/plot_ethanol/.hidden"), "H");

    // A second collect replaces the directory copy as a whole.
    krtest::writeFile(res + "/plot_ethanol/stale", "s");
    RunResult again = projkr({"proj/p.projkr", "-n", "opt", "--collect", "plot"});
    EXPECT_EQ(again.status, 0);
    EXPECT_FALSE(krtest::exists(res + "/plot_ethanol/stale"));
    EXPECT_EQ(krtest::readFile(res + "/plot_ethanol/sub/deep/c.png"), "C");
}

TEST_F(Projkr, CollectGlobEdgeForms) {
    const std::string w = proj + "/water/opt";
    krtest::writeFile(w + "/f1.out", "1");
    krtest::writeFile(w + "/g1.out", "g");
    krtest::writeFile(w + "/plot/p.png", "p");
    krtest::writeFile(proj + "/water/top.out", "outside the block");

    struct Case {
        std::string glob;
        Names results;
    };
    // Leading slashes, backslashes and ./ are dropped and a backslash separates directories, so
    // .\plot\p.png and /plot/p.png both find plot/p.png. Globs with nothing left after that, such
    // as ///, match nothing rather than the block directory itself. In brackets, [f]? takes f1 and
    // [!f]* takes g1.
    const std::vector<Case> cases = {
        {"///", {}},
        {"./", {}},
        {"..", {}},
        {"../*.out", {}},
        {"[f]?.out", {"f1_water.out"}},
        {"[!f]*.out", {"g1_water.out"}},
        {".\\plot\\p.png", {"p_water.png"}},
        {"/plot/p.png", {"p_water.png"}},
        {"plot/", {"plot_water"}},
        {"\\f1.out", {"f1_water.out"}},
    };
    const std::string res = proj + "/results";
    for (const Case& c : cases) {
        std::filesystem::remove_all(res);  // fresh results per case
        RunResult r = projkr({"proj/p.projkr", "-n", "opt", "--collect", c.glob});
        EXPECT_EQ(r.status, 0) << c.glob;
        EXPECT_EQ(krtest::listDir(res), c.results) << "glob '" << c.glob << "'\n" << r.out << r.err;
        if (c.results.empty()) {
            // The miss line repeats the glob as typed, not its normalised form.
            const std::string miss = "[miss] water : " + block("water") + " / " + c.glob + "\n";
            EXPECT_NE(r.out.find(miss), std::string::npos) << miss << "\n" << r.out;
        }
    }
}

TEST_F(Projkr, CollectDryRunAndResultsThatIsAFile) {
    krtest::writeFile(proj + "/water/opt/freq.out", "f");
    // A dry run prints the same [copy] lines and total as a real one, but must leave results
    // without entries.
    RunResult dry = projkr({"proj/p.projkr", "-n", "opt", "--collect", "*.out", "--dry-run"});
    EXPECT_EQ(dry.status, 0);
    EXPECT_NE(dry.out.find("  patterns: *.out  (dry-run)\n"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("[copy] " + block("water") + sep() + "freq.out -> " + results() + sep() + "freq_water.out\n"),
              std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find("\nCollected 1 item(s) into "), std::string::npos);
    EXPECT_EQ(krtest::listDir(proj + "/results"), Names{});

    // A separate project, started without the projkr helper because that one fixes the working
    // directory to t. Its results path is a regular file, so the run must stop with status 1
    // before it prints even the header.
    TempDir other;
    krtest::writeFile(other / "q.projkr", "$opt\n");
    krtest::writeFile(other / "m/m.kr", "");
    krtest::writeFile(other / "results", "a regular file");
    krtest::RunOptions o;
    o.args = {"q.projkr", "-n", "opt", "--collect", "*"};
    o.cwd = other.path();
    o.env = {{"HOME", home.path()}};
    RunResult r = krtest::runKrdeskText(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "错误: 无法创建 results 目录: " + kr(other.path()) + sep() + "results\n");
}

TEST_F(Projkr, HostileNamesAreCopiedOrReportedNeverRun) {
    KR_SKIP_UNDER_WINE("names that Windows cannot hold");
    // If this name ever reached a shell unquoted, the substitution would create a file pwned in
    // the working directory. The checks at the end look for it in both t and proj.
    const std::string m = "$(touch pwned)";
    krtest::writeFile(proj + "/" + m + "/x.kr", "");
    krtest::writeFile(proj + "/" + m + "/opt/it's \"a\" b.out", "q");
    // The byte 0xff cannot occur in valid UTF-8. This item is expected to be refused with a
    // warning and, unlike a copy that fails on an occupied target, to get no [copy] line. The hex
    // escape ends at the dot because that is not a hex digit.
    krtest::writeFile(proj + "/water/opt/bad\xff.out", "bad");
    krtest::writeFile(proj + "/water/opt/*.txt", "star");
    krtest::writeFile(proj + "/water/opt/a.txt", "a");

    // Brackets make the star literal, so [*].txt takes the file named *.txt and leaves a.txt
    // alone. With the quoted name from the other molecule that makes 2 items.
    RunResult r = projkr({"proj/p.projkr", "-n", "opt", "--collect", "*.out [*].txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(krtest::readFile(proj + "/results/it's \"a\" b_" + m + ".out"), "q");
    EXPECT_EQ(krtest::readFile(proj + "/results/*_water.txt"), "star");
    EXPECT_FALSE(krtest::exists(proj + "/results/a_water.txt"));
    EXPECT_EQ(r.err, "Warning: failed to copy " + block("water") + sep() + "bad\xff.out\n");
    EXPECT_EQ(r.out.find("[copy] " + block("water") + sep() + "bad"), std::string::npos);
    EXPECT_NE(r.out.find("\nCollected 2 item(s) into "), std::string::npos) << r.out;
    EXPECT_FALSE(krtest::exists(t / "pwned"));
    EXPECT_FALSE(krtest::exists(proj + "/pwned"));
}

TEST_F(Projkr, ExecRunsInEveryBlockDirectoryAndCountsFailures) {
    KR_SKIP_UNDER_WINE("POSIX shell commands");
    krtest::writeFile(proj + "/benzene/opt/fail", "");  // benzene gets its block dir, and fails
    krtest::writeFile(proj + "/$(touch pwned)/x.kr", "");
    krtest::makeDirs(proj + "/$(touch pwned)/opt");
    // The words after --exec are joined with blanks into one shell command, so the redirection and
    // the semicolon work. here.txt records the directory each command ran in, and the final test
    // sets the exit status: it fails only in benzene, where the file fail exists, giving 3/4 and
    // status 2.
    RunResult r = projkr({"proj/p.projkr", "-n", "opt", "--exec", "pwd", ">", "here.txt;", "test", "!", "-e", "fail"});
    EXPECT_EQ(r.status, 2);
    for (const std::string m : {"$(touch pwned)", "benzene", "ethanol", "water"}) {
        EXPECT_EQ(krtest::readFile(proj + "/" + m + "/opt/here.txt"), proj + "/" + m + "/opt\n");
        EXPECT_NE(r.out.find("\n>>> [" + m + "] " + block(m) + "\n$ pwd > here.txt; test ! -e fail\n"),
                  std::string::npos)
            << r.out;
    }
    EXPECT_EQ(r.err, "Warning: command failed in " + block("benzene") + "\n");
    const std::string tail = "\nSuccessfully executed 3/4 blocks.\n";
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    // rfind with position 0 can match only at the start, so this checks a prefix without searching
    // the rest of the output.
    EXPECT_EQ(r.out.rfind("\n[ProjKR Exec]\n  projkr : " + kr(proj) + sep() + "p.projkr\n  task   : opt\n"
                          "  command: pwd > here.txt; test ! -e fail\n\n",
                          0),
              0u)
        << r.out;
    EXPECT_FALSE(krtest::exists(t / "pwned"));
    EXPECT_FALSE(krtest::exists(proj + "/pwned"));

    // All present and all succeed: 0.
    krtest::makeDirs(proj + "/benzene/freq");
    krtest::makeDirs(proj + "/ethanol/freq");
    krtest::makeDirs(proj + "/water/freq");
    krtest::makeDirs(proj + "/$(touch pwned)/freq");
    RunResult ok = projkr({"proj/p.projkr", "-n", "freq", "--exec", "true"});
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    EXPECT_NE(ok.out.find("\nSuccessfully executed 4/4 blocks.\n"), std::string::npos);
}

TEST_F(Projkr, ExecDryRunAndBlankCommand) {
    RunResult dry = projkr({"proj/p.projkr", "-n", "opt", "--exec", "touch", "ran", "--dry-run"});
    // A skipped molecule stays in the total but is no success, so 2/3 gives status 2 even in a dry
    // run. Once benzene has its opt directory, the same dry run ends with 0.
    EXPECT_EQ(dry.status, 2);
    EXPECT_NE(dry.out.find("  command: touch ran  (dry-run)\n\n[skip] benzene : " + block("benzene") +
                           " (not found)\n\n>>> [ethanol] "),
              std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find("\nSuccessfully executed 2/3 blocks.\n"), std::string::npos);
    EXPECT_FALSE(krtest::exists(proj + "/water/opt/ran"));

    krtest::makeDirs(proj + "/benzene/opt");
    RunResult all = projkr({"proj/p.projkr", "-n", "opt", "--exec", "touch ran", "--dry-run"});
    EXPECT_EQ(all.status, 0);
    EXPECT_FALSE(krtest::exists(proj + "/water/opt/ran"));

    // A blank command still counts as given, so no menu is asked; it then fails in each directory.
    // benzene/opt, made above, turns what would be a skip into a third warning.
    RunResult blank = projkr({"proj/p.projkr", "-n", "opt", "--exec", "   "});
    EXPECT_EQ(blank.status, 2);
    EXPECT_NE(blank.out.find("\nSuccessfully executed 0/3 blocks.\n"), std::string::npos) << blank.out;
    EXPECT_EQ(blank.err, "Warning: command failed in " + block("benzene") + "\nWarning: command failed in " +
                             block("ethanol") + "\nWarning: command failed in " + block("water") + "\n");
}

TEST_F(Projkr, OperationChoiceFromStandardInput) {
    krtest::writeFile(proj + "/water/opt/freq.out", "f");
    const std::string menu = "\nOperation:\n  1. Exec some command\n  2. Collect results\nChoice(1/2): ";
    struct Case {
        std::string input;
        int status;
        std::string err;
    };
    // The choice is compared untrimmed, so a blank before or after the 1 is invalid, as is end of
    // input. After a valid choice, an empty, blank or absent answer is reported as if neither
    // option had been given.
    const std::vector<Case> invalid = {
        {"", 1, "Invalid choice, exiting.\n"},
        {" 1\n", 1, "Invalid choice, exiting.\n"},
        {"1 \n", 1, "Invalid choice, exiting.\n"},
        {"3\n", 1, "Invalid choice, exiting.\n"},
        {"1\n\n", 1, "错误: 未提供 --exec 或 --collect\n"},
        {"1\n", 1, "错误: 未提供 --exec 或 --collect\n"},
        {"2\n   \n", 1, "错误: 未提供 --exec 或 --collect\n"},
    };
    for (const Case& c : invalid) {
        RunResult r = projkr({"proj/p.projkr", "-n", "opt"}, c.input);
        EXPECT_EQ(r.status, c.status) << "input '" << c.input << "'";
        EXPECT_EQ(r.err, c.err) << "input '" << c.input << "'";
        EXPECT_EQ(r.out.rfind(menu, 0), 0u) << r.out;
    }

    // Runs of blanks between and around the globs collapse in the patterns line. A glob that
    // matches nothing does not change the status.
    RunResult collect = projkr({"proj/p.projkr", "-n", "opt"}, "2\n  freq.out   *.none \n");
    EXPECT_EQ(collect.status, 0);
    EXPECT_EQ(collect.out.rfind(menu + "Collect glob(s)? (e.g. 'soc*.png plot/*.png *.txt'): \n[ProjKR Collect]\n", 0),
              0u)
        << collect.out;
    EXPECT_NE(collect.out.find("  patterns: freq.out *.none\n"), std::string::npos);
    EXPECT_EQ(krtest::readFile(proj + "/results/freq_water.out"), "f");

    // Unlike globs, a command keeps its blanks as typed. The header therefore shows three spaces
    // before echo, one from the label and two typed, and three after hi, one typed and two before
    // the dry-run mark. Status 2 comes from benzene, which has no opt directory.
    RunResult exec = projkr({"proj/p.projkr", "-n", "opt", "--dry-run"}, "1\n  echo  hi \n");
    EXPECT_EQ(exec.status, 2);
    EXPECT_EQ(exec.out.rfind(menu + "Command? \n[ProjKR Exec]\n", 0), 0u) << exec.out;
    EXPECT_NE(exec.out.find("  command:   echo  hi   (dry-run)\n"), std::string::npos) << exec.out;
}

// Each run breaks a rule while passing the checks before it, and some also break a later one, so
// the reported error shows which check comes first: project file, block name given, block known,
// conflicting options, then molecules present.
TEST_F(Projkr, ChecksComeInOrder) {
    RunResult missing = projkr({"nope.projkr", "-n", "opt"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "错误: .projkr 文件不存在: " + kr(t.path()) + sep() + "nope.projkr\n");
    EXPECT_EQ(missing.out, "");

    RunResult noName = projkr({"proj/p.projkr"});
    EXPECT_EQ(noName.status, 1);
    EXPECT_EQ(noName.err, "错误: 需要 -n/--name 指定任务块名称\n");
    EXPECT_NE(noName.out.find("ProjKR 批处理模式:\n"), std::string::npos) << noName.out;

    // Block names are case-sensitive, so Opt is unknown. Both operations are given as well, yet
    // only the unknown block is reported.
    RunResult unknown = projkr({"proj/p.projkr", "-n", "Opt", "--exec", "true", "--collect", "x"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "错误: 在 .projkr 中未找到任务块 $Opt\n可用任务块: opt, freq, soc\n");

    // With no blocks to offer, the message leaves out the line that lists the available ones.
    krtest::writeFile(t / "empty.projkr", "no blocks here\n");
    RunResult noBlocks = projkr({"empty.projkr", "-n", "opt"});
    EXPECT_EQ(noBlocks.err, "错误: 在 .projkr 中未找到任务块 $opt\n");

    krtest::writeFile(t / "lonely/l.projkr", "$opt\n");
    // This project has no molecule either, so the error about the two options shows that they are
    // checked before the directories are searched.
    RunResult bothFlags = projkr({"lonely/l.projkr", "-n", "opt", "--exec", "true", "--collect", "x"});
    EXPECT_EQ(bothFlags.status, 1);
    EXPECT_EQ(bothFlags.err, "错误: --exec 和 --collect 不能同时使用（请二选一）\n");

    // No task directory: the choice is still asked first.
    RunResult noTasks = projkr({"lonely/l.projkr", "-n", "opt"}, "2\n*\n");
    EXPECT_EQ(noTasks.status, 1);
    EXPECT_NE(noTasks.out.find("Collect glob(s)? "), std::string::npos);
    EXPECT_EQ(noTasks.err, "错误: 在项目目录中未找到任何分子任务目录: " + kr(t.path()) + sep() + "lonely\n");
    // The run must end before it creates the results directory, although a collect was chosen.
    EXPECT_FALSE(krtest::exists(t / "lonely/results"));
}
