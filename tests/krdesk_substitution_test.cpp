// -u operation 2 puts block names, molecule names and script paths into the
// user's command. Whatever the name and wherever the placeholder stands, the
// script receives the text that the user's quoting means, and no name runs a
// command of its own. The script records its arguments: a shell script on
// Linux, under Wine a Windows program that reads its command line as every
// Windows program does.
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

// Molecule names; each is a task directory of the project.
std::vector<std::string> moleculeNames() {
    std::vector<std::string> names = {"water",         "water dimer", "a;touch X;b", "x';touch Y;'",
                                      "$(touch Z)",    "b`touch Q`c", "r&d",         "m&mkdir W&x",
                                      "100%"};
    if (!krtest::underWine()) names.push_back("a\"b");  // no Windows name holds a quote
    return names;
}
const std::vector<std::string> kBlocks = {"opt", "a;touch X1"};

// Every argument form of the table, then what each one means for the block
// B, its [inputname] V and the script's path S.
const std::string kArguments =
    "[inputname] \"[inputname]\" \"[inputname].out\" '[inputname]' pre[inputname]post "
    "--out=[inputname] [taskname] \"[taskname].log\" [1] '[1]'";

std::string meant(const std::string& b, const std::string& v, const std::string& s) {
    // cmd.exe takes single quotes as text; on Linux they quote.
    const std::string q = krtest::underWine() ? "'" : "";
    return "[" + v + "][" + v + "][" + v + ".out][" + q + v + q + "][pre" + v + "post][--out=" + v + "][" + b +
           "][" + b + ".log][" + s + "][" + q + s + q + "]";
}

// Every entry below `root`, relative, with "/" after directories.
std::set<std::string> tree(const std::string& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory()) rel += "/";
        out.insert(rel);
    }
    return out;
}

class Substitution : public ::testing::Test {
protected:
    void SetUp() override {
        krtest::writeFile(proj + "/p.projkr", "$opt\n  %keywords\n    k\n$a;touch X1\n  %keywords\n    k\n");
        for (const std::string& m : moleculeNames()) {
            krtest::writeFile(proj + "/" + m + "/x.kr", "");
            for (const std::string& b : kBlocks) krtest::makeDirs(proj + "/" + m + "/" + b);
        }
        if (krtest::underWine()) {
            script = scripts + "/r e c.exe";
            krtest::writeFile(script, krtest::readFile(krtest::winBinDir() + "/args_probe.exe"));
        } else {
            script = scripts + "/r e c.sh";
            krtest::writeFile(script, "#!/bin/sh\nprintf '[%s]' \"$@\" > args.txt\n");
            krtest::makeExecutable(script);
        }
    }

    RunResult run(const std::string& command) const {
        krtest::RunOptions o;
        o.args = {"-u"};
        o.cwd = proj;
        o.input = "1 2\n2\n" + command + "\n";
        o.env = {{"HOME", home.path()},
                 {"USERPROFILE", home.path()},
                 {"KELVRUN_TEMPLATE_PATH", home.path()},
                 {"KELVRUN_SCRIPTS_PATH", krtest::hostPath(scripts)}};
        return krtest::runKrdeskText(o);
    }

    // Each block directory holds args.txt with what the quoting means, and
    // nothing else was made anywhere.
    void expectRecorded(const RunResult& r, const std::set<std::string>& before) const {
        const std::size_t dirs = moleculeNames().size() * kBlocks.size();
        EXPECT_NE(r.out.find("\nSuccessfully executed " + std::to_string(dirs) + "/" + std::to_string(dirs) +
                             " tasks.\n"),
                  std::string::npos)
            << r.out << r.err;
        std::set<std::string> want = before;
        for (const std::string& m : moleculeNames()) {
            for (const std::string& b : kBlocks) {
                SCOPED_TRACE(m + " / " + b);
                const std::string blockDir = proj + "/" + m + "/" + b;
                EXPECT_EQ(krtest::readFile(blockDir + "/args.txt"),
                          meant(b, b + "_" + m, krtest::hostPath(script)));
                fs::remove(blockDir + "/args.txt");
            }
        }
        EXPECT_EQ(tree(t.path()), want);
    }

    TempDir home;
    TempDir t;
    std::string proj = t / "p";
    std::string scripts = t / "s c r";
    std::string script;
};

}  // namespace

TEST_F(Substitution, ScriptGetsEveryArgumentAsTheQuotingMeans) {
    const std::set<std::string> before = tree(t.path());
    const RunResult r = run("[1] " + kArguments);
    EXPECT_EQ(r.status, 0);
    expectRecorded(r, before);
}

TEST_F(Substitution, ScriptInSingleQuotesRunsThoughItsNameHasBlanks) {
    KR_SKIP_UNDER_WINE("cmd.exe takes single quotes as part of a program's name");
    const std::set<std::string> before = tree(t.path());
    const RunResult r = run("'[1]' " + kArguments);
    EXPECT_EQ(r.status, 0);
    expectRecorded(r, before);
}

// Commands of the forms users write, each in every block directory: the
// files the command makes, named after the block and molecule, and no file
// that a name would have made.
TEST_F(Substitution, CommandsThatUseNamesInFileNames) {
    const std::set<std::string> before = tree(t.path());
    const RunResult r = run("echo \"[inputname]\"> \"[inputname].out\" && echo x> \"[taskname].log\"");
    EXPECT_EQ(r.status, 0);
    std::set<std::string> want = before;
    for (const std::string& m : moleculeNames()) {
        for (const std::string& b : kBlocks) {
            const std::string rel = "p/" + m + "/" + b + "/";
            // cmd.exe's echo writes the quotes too (Wine's a blank after them),
            // and those that keep each "%" of a name from being expanded.
            const std::string v = b + "_" + m;
            const std::string out = krtest::readFile(t / (rel + v + ".out"));
            if (krtest::underWine()) {
                std::string echoed = "\"";
                for (char c : v) echoed += c == '%' ? std::string("\"%\"") : std::string(1, c);
                echoed += "\"";
                EXPECT_EQ(out.substr(0, echoed.size()), echoed) << m << " / " << b;
            } else {
                EXPECT_EQ(out, v + "\n") << m << " / " << b;
            }
            want.insert(rel + v + ".out");
            want.insert(rel + b + ".log");
        }
    }
    EXPECT_EQ(tree(t.path()), want);
}
