// Names reach commands as values. In -u operation 2 the script paths, block
// names and molecule names of a command reach the program as the text they
// are however the command quotes or nests them, no name runs anything, and
// no inserted text is searched for placeholders again. A recorder writes the
// arguments it got (a shell script on Linux, a Windows program under Wine).
// Then, on Linux, names that hold a backslash: each is a name in every
// listing and glob (template library, finders, collect).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/ConsoleText.h"
#include "support/ProcessRunner.h"
#include "support/RunCopy.h"
#include "support/TestFs.h"

namespace fs = std::filesystem;
using krtest::RunResult;
using krtest::TempDir;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Entries below `root` named like the files an injected command would make.
std::vector<std::string> strays(const std::string& root) {
    static const std::set<std::string> kStray = {"PWN1", "Q1", "PWN3", "PWNED", "pwned"};
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (kStray.count(e.path().filename().string())) found.push_back(e.path().string());
    }
    return found;
}

// A project in t/proj with one task directory per molecule, each with the
// block directories of `blocks`, and a scripts directory t/scripts.
class NamesAsValues : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(strays(t.path()), std::vector<std::string>{}); }

    void makeProject(const std::vector<std::string>& molecules, const std::vector<std::string>& blocks) {
        std::string projkr;
        for (const std::string& b : blocks) projkr += "$" + b + "\n  %keywords\n    k\n";
        krtest::writeFile(proj + "/p.projkr", projkr);
        for (const std::string& m : molecules) {
            krtest::writeFile(proj + "/" + m + "/x.kr", "");
            for (const std::string& b : blocks) krtest::makeDirs(proj + "/" + m + "/" + b);
        }
    }

    // A recorder named `name` (".sh" or ".exe" added) in `dir`: it writes
    // "[arg]" for each argument to args.txt in its working directory.
    std::string addRecorder(const std::string& dir, const std::string& name) const {
        if (krtest::underWine()) {
            const std::string path = dir + "/" + name + ".exe";
            krtest::writeFile(path, krtest::readFile(krtest::winBinDir() + "/args_probe.exe"));
            return path;
        }
        const std::string path = dir + "/" + name + ".sh";
        krtest::writeFile(path, "#!/bin/sh\nprintf '[%s]' \"$@\" > args.txt\n");
        krtest::makeExecutable(path);
        return path;
    }

    krtest::RunOptions options(const std::string& input) const {
        krtest::RunOptions o;
        o.args = {"-u"};
        o.cwd = proj;
        o.input = input;
        o.env = {{"HOME", home.path()},
                 {"USERPROFILE", home.path()},
                 {"KELVRUN_TEMPLATE_PATH", home.path()},
                 {"KELVRUN_SCRIPTS_PATH", krtest::hostPath(scripts)},
                 {"PATH", krtest::sourceDir() + "/fakes:/usr/local/bin:/usr/bin:/bin"}};
        return o;
    }
    // -u, the blocks `select`, operation 2 and `command`.
    RunResult scripts2(const std::string& command, const std::string& select = "1") const {
        return krtest::runKrdeskText(options(select + "\n2\n" + command + "\n"));
    }

    std::string blockDir(const std::string& m, const std::string& b) const { return proj + "/" + m + "/" + b; }
    std::string args(const std::string& m, const std::string& b = "opt") const {
        const std::string path = blockDir(m, b) + "/args.txt";
        std::string text = krtest::exists(path) ? krtest::readFile(path) : "(no args.txt)";
        fs::remove(path);
        return text;
    }

    TempDir home;
    TempDir t;
    std::string proj = t / "proj";
    std::string scripts = t / "scripts";
};

}  // namespace

// Readings of a command that a scanner of the quoting can get wrong: the
// names are in the environment, so each reaches the recorder whole.
TEST_F(NamesAsValues, NestedQuotingNeverRunsAName) {
    KR_SKIP_UNDER_WINE("the POSIX shell's quoting");
    const std::vector<std::string> molecules = {"w$(touch PWN1)", "q`touch Q1`q", "a\"b'c", "x\\y", "sp ace", "$HOME"};
    makeProject(molecules, {"opt"});
    addRecorder(scripts, "rec");
    struct Case {
        std::string command;
        std::string recorded;  // with V for the molecule's [inputname]
    };
    const std::vector<Case> cases = {
        {"[1] \"${x:-\"[inputname]\"}\"", "[V]"},
        {"[1] \"$(case [taskname] in opt) printf %s \"[inputname]\";; esac)\"", "[V]"},
        {"[1] \"`printf %s \\\"[inputname]\\\"`\"", "[V]"},
        {"echo `echo \"\\`echo [inputname]\\`\"` > args.txt", "V\n"},
        {"[1] \"$(printf %s \"$(printf %s \"[inputname]\")\")\"", "[V]"},
        {"[1] x\"[inputname]\"'[taskname]'y", "[xVopty]"},
        {"[1] [inputname] \"[inputname]\" '[inputname]' --out=[inputname].log", "[V][V][V][--out=V.log]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const RunResult r = scripts2(c.command);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(contains(r.out, "\nSuccessfully executed 6/6 tasks.\n")) << r.out;
        for (const std::string& m : molecules) {
            std::string want = c.recorded;
            for (std::size_t at = want.find('V'); at != std::string::npos; at = want.find('V', at + 1)) {
                want.replace(at, 1, "opt_" + m);
                at += m.size() + 3;
            }
            EXPECT_EQ(args(m), want) << m;
            // The line shown before the run has the names as text.
            std::string shown = c.command;
            for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                     {"[1]", scripts + "/rec.sh"}, {"[taskname]", "opt"}, {"[inputname]", "opt_" + m}}) {
                for (std::size_t at = shown.find(from); at != std::string::npos; at = shown.find(from, at + to.size()))
                    shown.replace(at, from.size(), to);
            }
            EXPECT_TRUE(contains(r.out, "  Executing command in directory " + blockDir(m, "opt") + ": " + shown + "\n"))
                << r.out;
        }
    }
}

// Under bash as /bin/sh, $'...' is a quoting of its own where \' does not
// end the quotes; the script's name stays in its variable.
TEST_F(NamesAsValues, AnsiQuotesUnderBashAsSh) {
    KR_SKIP_UNDER_WINE("the POSIX shell's quoting");
    makeProject({"water"}, {"opt"});
    addRecorder(scripts, "rec");
    const std::string hostile = scripts + "/s\\'; touch PWN3; #";
    krtest::writeFile(hostile, "");
    krtest::RunOptions probe;
    probe.prefix = {"unshare", "-m", "sh", "-c", "mount --bind /bin/bash /bin/sh && exec /bin/sh -c 'echo $BASH_VERSION'"};
    const RunResult p = krtest::run("true", probe);
    if (p.status != 0 || p.out.empty()) GTEST_SKIP() << "no private mount namespace here: " << p.err;

    krtest::RunOptions o = options("1\n2\n[1] $'[2]' [1]\n");
    o.prefix = {"unshare", "-m", "sh", "-c", "mount --bind /bin/bash /bin/sh && exec \"$0\" \"$@\""};
    const RunResult r = krtest::runKrdeskText(o);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.out, "\nSuccessfully executed 1/1 tasks.\n")) << r.out;
    EXPECT_EQ(args("water"), "[" + hostile + "][" + scripts + "/rec.sh]");
}

// The path put in for [1] is not searched again: a script named
// "[taskname]..." runs itself, not the block's namesake beside it.
TEST_F(NamesAsValues, ScriptNamedLikeAPlaceholderRunsItself) {
    makeProject({"water"}, {"opt"});
    const std::string ext = krtest::underWine() ? ".bat" : ".sh";
    const std::string self = krtest::underWine() ? "@echo self> ran.txt\r\n" : "echo self > ran.txt\n";
    const std::string other = krtest::underWine() ? "@echo other> ran.txt\r\n" : "echo other > ran.txt\n";
    krtest::writeFile(scripts + "/[taskname]" + ext, self);
    krtest::writeFile(scripts + "/opt" + ext, other);
    // The listing's order is the platform's: find the number of the first.
    const RunResult listing = scripts2("");
    const std::string entry = "] [taskname]" + ext + "\n";
    const std::size_t at = listing.out.find(entry);
    ASSERT_NE(at, std::string::npos) << listing.out;
    const std::string n = listing.out.substr(at - 1, 1);
    const RunResult r = scripts2((krtest::underWine() ? "[" : "sh [") + n + "]");
    EXPECT_TRUE(contains(r.out, "\nSuccessfully executed 1/1 tasks.\n")) << r.out << r.err;
    EXPECT_EQ(krtest::consoleText(krtest::readFile(blockDir("water", "opt") + "/ran.txt")).substr(0, 4), "self");
}

// The default scripts directory ./conf/scripts is the project's: each block
// directory runs the script that was listed.
TEST_F(NamesAsValues, DefaultScriptsDirectoryIsTheProjects) {
    makeProject({"water", "ethanol"}, {"opt"});
    addRecorder(proj + "/conf/scripts", "rec");
    krtest::RunOptions o = options("1\n2\n[1] [inputname]\n");
    o.env.erase("KELVRUN_SCRIPTS_PATH");
    const RunResult r = krtest::runKrdeskText(o);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.out, "\nSuccessfully executed 2/2 tasks.\n")) << r.out;
    EXPECT_EQ(args("water"), "[opt_water]");
    EXPECT_EQ(args("ethanol"), "[opt_ethanol]");
}

// cmd.exe splits a batch file's arguments at "," ";" and "=", and expands
// %NAME% inside quotes too: such names still reach the program whole.
TEST_F(NamesAsValues, CommaSemicolonEqualsAndPercentStayOneArgument) {
    const std::vector<std::string> split = {"water,dimer", "c=o", "a;b"};
    const std::vector<std::string> percent = {"a%OS%b", "100%", "%%x%%"};
    std::vector<std::string> molecules = split;
    molecules.insert(molecules.end(), percent.begin(), percent.end());
    makeProject(molecules, {"opt"});
    std::string show;
    if (krtest::underWine()) {
        show = scripts + "/show.bat";
        krtest::writeFile(show, "@echo [%~1][%~2]>args.txt\r\n");
    } else {
        show = scripts + "/show.sh";
        krtest::writeFile(show, "printf '[%s][%s]' \"$1\" \"$2\" > args.txt\n");
        krtest::makeExecutable(show);
    }
    addRecorder(scripts, "t_rec");
    // show is [1], t_rec [2] in byte order.
    const std::string batch = krtest::underWine() ? "[1] [inputname]" : "sh [1] [inputname]";
    RunResult r = scripts2(batch);
    EXPECT_EQ(r.err, "");
    for (const std::string& m : split) {
        EXPECT_EQ(krtest::consoleText(args(m)).substr(0, m.size() + 8), "[opt_" + m + "][]") << m;
    }
    r = scripts2("[2] [inputname] \"[inputname]\" \"pre [inputname] post\" '[inputname]'");
    EXPECT_EQ(r.err, "");
    const std::string q = krtest::underWine() ? "'" : "";  // cmd.exe takes single quotes as text
    for (const std::string& m : molecules) {
        const std::string v = "opt_" + m;
        EXPECT_EQ(args(m), "[" + v + "][" + v + "][pre " + v + " post][" + q + v + q + "]") << m;
    }
}

// A block name holding a double quote (possible only in the .projkr; its
// "\\.." leads back to the molecule's directory): on Linux it reaches the
// command; cmd.exe cannot take it as text, so that directory is not run and
// says why.
TEST_F(NamesAsValues, BlockNameWithADoubleQuote) {
    const std::string block = "x\" & mkdir PWNED & \"\\..";
    makeProject({"m"}, {"opt", "x\" & mkdir PWNED & \""});
    krtest::writeFile(proj + "/p.projkr", "$opt\n$" + block + "\n");
    addRecorder(scripts, "rec");
    const RunResult r = scripts2("echo \"[taskname]\"> name.txt", "2");
    if (krtest::underWine()) {
        const std::string dir = krtest::hostPath(proj) + "\\m\\" + block;
        EXPECT_EQ(r.err, "    Warning: Failed to execute command in directory " + dir +
                             "\n      Not run: the name " + block +
                             " holds a double quote, which cmd.exe cannot take as text.\n");
        EXPECT_TRUE(contains(r.out, "\nSuccessfully executed 0/1 tasks.\n")) << r.out;
        EXPECT_FALSE(krtest::exists(proj + "/m/name.txt"));
    } else {
        EXPECT_EQ(r.err, "") << r.out;
        EXPECT_EQ(krtest::readFile(proj + "/m/name.txt"), block + "\n");
    }
}

// ---- Names with a backslash on Linux ----

namespace {

class BackslashListings : public NamesAsValues {
protected:
    void SetUp() override { KR_SKIP_UNDER_WINE("no Windows name holds a backslash"); }
    RunResult krdesk(const std::string& cwd, const std::vector<std::string>& args, const std::string& input = "",
                     std::map<std::string, std::string> env = {}) const {
        krtest::RunOptions o = options(input);
        o.args = args;
        o.cwd = cwd;
        for (const auto& e : env) o.env[e.first] = e.second;
        return krtest::runKrdeskText(o);
    }
};

}  // namespace

// The walk reads the file it listed: a library directory "..\..\secret" is
// read inside the library, and "a\b.kr" is a template.
TEST_F(BackslashListings, TemplateLibraryReadsWhatItLists) {
    const std::string lib = t / "a/lib";
    krtest::writeFile(lib + "/..\\..\\secret/opt.kr", "$opt\n  %keywords\n    INSIDE\n");
    krtest::writeFile(t / "secret/opt.kr", "$opt\n  %keywords\n    PRIVATE\n");
    krtest::writeFile(lib + "/energy/a\\b.kr", "$ab\n");
    const std::map<std::string, std::string> env = {{"KELVRUN_TEMPLATE_PATH", lib}};
    const RunResult list = krdesk(t.path(), {"-l"}, "", env);
    EXPECT_EQ(list.out, "可用模板:\n  opt (..\\..\\secret)\n  a\\b (energy)\n");
    EXPECT_EQ(list.err, "");
    const RunResult merged = krdesk(t.path(), {"-m", "opt", "-o", "out.kr"}, "", env);
    EXPECT_EQ(merged.out, "任务文件已生成: out.kr\n") << merged.err;
    EXPECT_EQ(krtest::readFile(t / "out.kr"), "$opt\n  %keywords\n    INSIDE\n");
}

// A molecule "a\b" made by -b has the task file "a\b.kr": -u operation 1
// clears it and runs comd in its own block directory.
TEST_F(BackslashListings, BackslashMoleculeIsATaskDirectoryOfItsProject) {
    const std::string work = t / "w";
    krtest::writeFile(work + "/opt.kr", "$opt\n");
    krtest::writeFile(work + "/a\\b.xyz", "1\n\nH 0 0 0\n");
    krtest::writeFile(work + "/water.xyz", "1\n\nH 0 0 0\n");
    RunResult built = krdesk(work, {"-b"}, "p\n", {{"KELVRUN_TASK_PATH", "."}});
    ASSERT_EQ(built.err, "") << built.out;
    const std::string p = work + "/p";
    krtest::writeFile(p + "/a/b/b.kr", "");  // where "a\b" read as a path leads
    const std::string comdLog = t / "comd.log";
    const RunResult r = krdesk(p, {"-u"}, "1\n1\ny\n", {{"KELVRUN_FAKE_COMD_LOG", comdLog}});
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.out, "Directory " + p + "/a\\b cleared.\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Executing bash comd in directory " + p + "/a\\b/opt\n")) << r.out;
    EXPECT_EQ(krtest::readFile(comdLog), "a\\b/opt\nwater/opt\n");
    EXPECT_TRUE(contains(r.out, "\nSuccessfully executed 2/2 tasks.\n")) << r.out;
    EXPECT_EQ(krtest::listDir(p + "/a/b"), std::vector<std::string>{"b.kr"});
}

// Collect's globs match a "\" in a listed name as a character.
TEST_F(BackslashListings, CollectGlobsMatchBackslashNames) {
    krtest::writeFile(proj + "/P.projkr", "$opt\n");
    krtest::writeFile(proj + "/m1/m1.kr", "");
    krtest::writeFile(proj + "/m1/opt/plain.log", "plain");
    krtest::writeFile(proj + "/m1/opt/x\\y.log", "xy");
    krtest::writeFile(proj + "/m1/opt/sub/q\\r.log", "qr");
    krtest::writeFile(proj + "/m1/opt/x/y.log", "decoy");
    const RunResult r = krdesk(proj, {"P.projkr", "-n", "opt", "--collect", "*.log sub/*.log"});
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.out, "\nCollected 3 item(s) into " + proj + "/results.\n")) << r.out;
    EXPECT_EQ(krtest::readFile(proj + "/results/plain_m1.log"), "plain");
    EXPECT_EQ(krtest::readFile(proj + "/results/x\\y_m1.log"), "xy");
    EXPECT_EQ(krtest::readFile(proj + "/results/q\\r_m1.log"), "qr");
    EXPECT_EQ(krtest::listDir(proj + "/results"),
              (std::vector<std::string>{"plain_m1.log", "q\\r_m1.log", "x\\y_m1.log"}));
}
