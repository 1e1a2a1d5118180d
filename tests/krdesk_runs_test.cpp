// What project runs (--exec, --collect, -u) report when they cannot do a
// part of their work, and how Ctrl-C / Ctrl-\ stop them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/ConsoleText.h"
#include "support/ProcessRunner.h"
#include "support/Pty.h"
#include "support/RunCopy.h"
#include "support/SmallDisk.h"
#include "support/TestFs.h"

using krtest::PtyResult;
using krtest::RunResult;
using krtest::TempDir;

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A project p with the molecules m1, m2, m3: each holds its task file, a
// completion record listing both blocks and the block directory opt.
class ProjectRuns : public ::testing::Test {
protected:
    void SetUp() override {
        krtest::writeFile(proj + "/p.projkr", "$opt\n  %source\n    g16\n$freq\n");
        for (const std::string& m : molecules) {
            krtest::writeFile(proj + "/" + m + "/" + m + ".kr", "$opt\n$freq\n");
            krtest::writeFile(proj + "/" + m + "/opt/comd", "pwd >> " + comdLog + "\n");
        }
        reset();
        // An engine that leaves the tree as it is; it stops its run when asked.
        krtest::writeFile(bin + "/kelvrun",
                          "#!/bin/sh\n[ -n \"${ENGINE_SIGNAL:-}\" ] && kill -\"$ENGINE_SIGNAL\" 0 && sleep 20\nexit 0\n");
        krtest::makeExecutable(bin + "/kelvrun");
        // The work of one directory: m2's is stopped, by a signal to the
        // whole process group (a terminal's Ctrl-C) or from the keyboard
        // once it says it is waiting.
        krtest::writeFile(scripts + "/stop.sh",
                          "touch ran\n"
                          "case \"$PWD\" in\n"
                          "  */m2/*)\n"
                          "    if [ -n \"${STOP_SIGNAL:-}\" ]; then kill -\"$STOP_SIGNAL\" 0; fi\n"
                          "    echo 'wait''ing'; sleep 20 ;;\n"
                          "esac\n");
    }

    std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
        extra["HOME"] = home.path();
        extra["USERPROFILE"] = home.path();
        extra["KELVRUN_TEMPLATE_PATH"] = home.path();
        extra["KELVRUN_SCRIPTS_PATH"] = scripts;
        extra["PATH"] = bin + ":/usr/local/bin:/usr/bin:/bin";
        extra["TERM"] = "xterm";
        return extra;
    }
    RunResult krdesk(const std::vector<std::string>& args, const std::string& input,
                     std::map<std::string, std::string> extra = {},
                     const std::vector<std::string>& prefix = {}) const {
        krtest::RunOptions o;
        o.args = args;
        o.cwd = proj;
        o.input = input;
        o.env = env(std::move(extra));
        o.prefix = prefix;
        return krtest::runKrdeskText(o);
    }
    std::string dir(const std::string& m) const { return krtest::hostPath(proj) + krtest::sep() + m; }
    std::string block(const std::string& m, const std::string& b = "opt") const {
        return dir(m) + krtest::sep() + b;
    }
    // Each molecule as before a run: both blocks done, a work file, not run.
    void reset() const {
        for (const std::string& m : molecules) {
            krtest::writeFile(proj + "/" + m + "/kr.status", "opt\nfreq\n");
            krtest::writeFile(proj + "/" + m + "/opt/old.zvek", "work file");
            ::unlink((proj + "/" + m + "/opt/ran").c_str());
        }
    }
    bool ran(const std::string& m) const { return krtest::exists(proj + "/" + m + "/opt/ran"); }

    TempDir home;
    TempDir t;
    const std::string proj = t / "p";
    const std::string bin = t / "bin";
    const std::string scripts = t / "scripts";
    const std::string comdLog = t / "comd.log";
    const std::vector<std::string> molecules = {"m1", "m2", "m3"};
};

// The immutable flag is taken off again whatever the test's outcome, or the
// temporary directory could not be removed.
struct Immutable {
    explicit Immutable(const std::string& path) : path_(path) {
        set = std::system(("chattr +i '" + path + "' 2>/dev/null").c_str()) == 0;
    }
    ~Immutable() {
        if (set) std::system(("chattr -i '" + path_ + "'").c_str());
    }
    bool set = false;

private:
    std::string path_;
};

}  // namespace

// -u operation 1 with m1's record that cannot be rewritten: said on
// standard error with its path and reason, m1's comd is not run and counts
// as a failure; the other molecules go on as usual.
TEST_F(ProjectRuns, RedoReportsARecordItCannotRewriteAndSkipsItsComd) {
    KR_SKIP_UNDER_WINE("bash and a POSIX engine");
    for (const std::string m : {"m2", "m3"}) ::chmod((proj + "/" + m).c_str(), 0777);
    ::chmod(t.path().c_str(), 0777);
    const std::string record = proj + "/m1/kr.status";
    struct Case {
        std::string what;
        std::string reason;
    };
    for (const Case& c : std::vector<Case>{{"immutable", "Operation not permitted"},
                                            {"read-only for another user", "Permission denied"},
                                            {"on a full disk", "No space left on device"}}) {
        SCOPED_TRACE(c.what);
        reset();
        ::unlink(comdLog.c_str());
        std::vector<std::string> prefix;
        std::unique_ptr<Immutable> immutable;
        std::unique_ptr<krtest::SmallDisk> disk;
        if (c.what == "immutable") {
            immutable = std::make_unique<Immutable>(record);
            if (!immutable->set) {
                std::cout << "[  SKIPPED ] chattr +i refused here\n";
                continue;
            }
        } else if (c.what == "read-only for another user") {
            const auto unprivileged = krtest::unprivilegedPrefix();
            if (!unprivileged || unprivileged->empty()) {
                std::cout << "[  SKIPPED ] cannot run as another user here\n";
                continue;
            }
            prefix = *unprivileged;
            for (const std::string d : {"", "/bin", "/scripts", "/p"}) ::chmod((t.path() + d).c_str(), 0777);
            ::chmod(home.path().c_str(), 0777);
            for (const std::string& m : molecules) {
                ::chmod((proj + "/" + m + "/kr.status").c_str(), m == "m1" ? 0644 : 0666);
                ::chmod((proj + "/" + m + "/opt").c_str(), 0777);
            }
        } else {
            disk = std::make_unique<krtest::SmallDisk>(proj + "/m1", "64k", 16);
            if (!disk->ready()) {
                std::cout << "[  SKIPPED ] " << disk->why() << "\n";
                continue;
            }
            disk->fill(true);
        }

        RunResult r = krdesk({"-u"}, "1\n1\ny\n", {}, prefix);
        EXPECT_EQ(r.status, 0);
        const std::string want =
            "Failed to rewrite " + dir("m1") + "/kr.status: " + c.reason + "\n"
            "    Warning: bash comd not run in directory " + block("m1") + " (kr.status not rewritten)\n";
        EXPECT_EQ(r.err, want);
        EXPECT_FALSE(contains(r.out, "Directory " + dir("m1") + " cleared.")) << r.out;
        EXPECT_TRUE(contains(r.out, "Directory " + dir("m2") + " cleared.")) << r.out;
        EXPECT_FALSE(contains(r.out, "Executing bash comd in directory " + block("m1") + "\n")) << r.out;
        EXPECT_TRUE(endsWith(r.out, "\nSuccessfully executed 2/3 tasks.\n")) << r.out;
        EXPECT_EQ(krtest::readFile(comdLog), proj + "/m2/opt\n" + proj + "/m3/opt\n");
        EXPECT_EQ(krtest::readFile(record), "opt\nfreq\n");
        EXPECT_EQ(krtest::readFile(proj + "/m2/kr.status"), "freq\n");
        if (disk) disk->unfill();
    }
}

// A collect of "*.kr" puts input_m1.kr into results/; that makes it no
// molecule for exec, collect or -u. Only results.kr, the task file of a
// molecule named "results", does.
TEST_F(ProjectRuns, ResultsIsNoMoleculeUnlessItHoldsResultsKr) {
    krtest::writeFile(proj + "/m1/opt/input.kr", "in");
    krtest::writeFile(scripts + "/plain.bat", "");
    RunResult collect = krdesk({"p.projkr", "-n", "opt", "--collect", "*.kr"}, "");
    EXPECT_EQ(collect.status, 0);
    EXPECT_EQ(krtest::readFile(proj + "/results/input_m1.kr"), "in");

    RunResult exec = krdesk({"p.projkr", "-n", "opt", "--exec", "exit 0"}, "");
    EXPECT_FALSE(contains(exec.out, "results")) << exec.out;
    EXPECT_TRUE(endsWith(exec.out, "\nSuccessfully executed 3/3 blocks.\n")) << exec.out;
    EXPECT_EQ(exec.status, 0);

    RunResult again = krdesk({"p.projkr", "-n", "opt", "--collect", "*.kr"}, "");
    EXPECT_FALSE(contains(again.out, "[skip] results")) << again.out;
    EXPECT_FALSE(contains(again.out, "Note: ")) << again.out;

    RunResult scriptsRun = krdesk({"-u"}, "1\n2\nexit 0\n");
    EXPECT_FALSE(contains(scriptsRun.out, "results")) << scriptsRun.out;
    EXPECT_TRUE(endsWith(scriptsRun.out, "\nSuccessfully executed 3/3 tasks.\n")) << scriptsRun.out;

    if (!krtest::underWine()) {
        RunResult redo = krdesk({"-u"}, "1\n1\nn\n");
        EXPECT_FALSE(contains(redo.out, "results")) << redo.out;
        EXPECT_TRUE(krtest::exists(proj + "/results/input_m1.kr"));
    }

    // A molecule named "results" is one.
    krtest::writeFile(proj + "/results/results.kr", "$opt\n");
    RunResult molecule = krdesk({"p.projkr", "-n", "opt", "--exec", "exit 0"}, "");
    EXPECT_TRUE(contains(molecule.out, "[skip] results : " + block("results") + " (not found)\n")) << molecule.out;
    EXPECT_TRUE(endsWith(molecule.out, "\nSuccessfully executed 3/4 blocks.\n")) << molecule.out;
}

// Two items of one output name in one run: the first is kept, the second is
// not copied, is reported with the reason, and is not counted.
TEST_F(ProjectRuns, CollectNeverReplacesACopyItMadeItself) {
    krtest::writeFile(proj + "/m1/opt/scan1/e.txt", "scan 1");
    krtest::writeFile(proj + "/m1/opt/scan2/e.txt", "scan 2");
    const std::string s1 = block("m1") + krtest::sep() + "scan1/e.txt";
    const std::string s2 = block("m1") + krtest::sep() + "scan2/e.txt";
    const std::string dest = dir("results") + krtest::sep() + "e_m1.txt";
    const std::string warning =
        "Warning: failed to copy " + s2 + ": " + dest + " was already collected from " + s1 + "\n";
    for (const bool dry : {true, false}) {
        SCOPED_TRACE(dry ? "dry run" : "copy");
        std::vector<std::string> args = {"p.projkr", "-n", "opt", "--collect", "*/e.txt"};
        if (dry) args.push_back("--dry-run");
        RunResult r = krdesk(args, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, warning);
        EXPECT_TRUE(contains(r.out, "[copy] " + s1 + " -> " + dest + "\n")) << r.out;
        EXPECT_FALSE(contains(r.out, "[copy] " + s2)) << r.out;
        EXPECT_TRUE(contains(r.out, "\nCollected 1 item(s) into ")) << r.out;
    }
    EXPECT_EQ(krtest::readFile(proj + "/results/e_m1.txt"), "scan 1");

    // The copy of an earlier run is replaced as before.
    krtest::writeFile(proj + "/m1/opt/scan1/e.txt", "scan 1, again");
    RunResult next = krdesk({"p.projkr", "-n", "opt", "--collect", "scan1/e.txt"}, "");
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(krtest::readFile(proj + "/results/e_m1.txt"), "scan 1, again");
}

namespace {

// One loop that runs a command per directory, and how the test starts it.
struct Loop {
    std::string name;
    std::vector<std::string> args;
    std::vector<krtest::PtyStep> answers;  // each prompt's end and the line typed then
    std::string summary;                   // after an interrupt in m2 (of three)

    std::string input() const {
        std::string lines;
        for (const krtest::PtyStep& a : answers) lines += a.keys + "\n";
        return lines;
    }
};

std::vector<Loop> loops(const std::string& scripts) {
    const krtest::PtyStep blocks{"(e.g. 1 2 3 or 1,2,3): ", "1"};
    return {
        {"--exec", {"p.projkr", "-n", "opt", "--exec", "sh " + scripts + "/stop.sh"}, {},
         "\nSuccessfully executed 1/3 blocks.\n"},
        {"-u bash comd", {"-u"}, {blocks, {"Choice(1/2): ", "1"}, {"(y/n): ", "y"}},
         "\nSuccessfully executed 1/3 tasks.\n"},
        {"-u scripts", {"-u"}, {blocks, {"Choice(1/2): ", "2"}, {"Command? ", "sh [1]"}},
         "\nSuccessfully executed 1/3 tasks.\n"},
    };
}

}  // namespace

// A signal to the process group while m2's command runs, as a terminal sends
// for Ctrl-C and Ctrl-\: the run ends after m2 with "Interrupted.", the
// summary so far and status 130; m3 is not visited.
TEST_F(ProjectRuns, InterruptStopsTheLoopAfterTheCurrentDirectory) {
    KR_SKIP_UNDER_WINE("POSIX signals");
    for (const std::string& m : molecules) krtest::writeFile(proj + "/" + m + "/opt/comd", "sh " + scripts + "/stop.sh\n");
    for (const std::string sig : {"INT", "QUIT"}) {
        for (const Loop& loop : loops(scripts)) {
            SCOPED_TRACE(loop.name + " SIG" + sig);
            reset();
            RunResult r = krdesk(loop.args, loop.input(), {{"STOP_SIGNAL", sig}});
            EXPECT_EQ(r.status, 130);
            // bash may say that its child quit, even after krdesk has ended
            // (its shell died of the signal first); krdesk says only this.
            EXPECT_TRUE(contains(r.err, "Interrupted.\n")) << r.err;
            EXPECT_FALSE(contains(r.err, "Warning")) << r.err;
            EXPECT_TRUE(endsWith(r.out, loop.summary)) << r.out;
            EXPECT_TRUE(ran("m1"));
            EXPECT_TRUE(ran("m2"));
            EXPECT_FALSE(ran("m3"));
        }
    }

    // The engine run of operation 1: no comd question, no failure message.
    reset();
    RunResult engine = krdesk({"-u"}, "1\n1\ny\n", {{"ENGINE_SIGNAL", "INT"}});
    EXPECT_EQ(engine.status, 130);
    EXPECT_EQ(engine.err, "Interrupted.\n");
    EXPECT_FALSE(contains(engine.out, "run comd now?")) << engine.out;
    EXPECT_FALSE(ran("m1"));
}

// The same from the keyboard of a terminal: Ctrl-C and Ctrl-\ typed while
// m2's command waits.
// The Windows program ends at Ctrl-C with the interrupt's status, not with
// the 0 of a finished run (Wine's own handler would give 0).
TEST_F(ProjectRuns, CtrlCEndsTheWindowsProgramAsInterrupted) {
    if (!krtest::underWine()) GTEST_SKIP() << "the console Ctrl-C of the Windows build";
    const PtyResult r = krtest::runKrdeskInPty({"p.projkr", "-n", "opt", "--exec", "ping -n 30 127.0.0.1"}, proj,
                                               env(), {{"Reply", "\x03"}});
    EXPECT_FALSE(r.timedOut) << r.failedStep << "\n" << r.screen;
    EXPECT_NE(r.status, 0) << r.screen;
    EXPECT_FALSE(contains(krtest::consoleText(r.screen), "Successfully executed")) << r.screen;
}

TEST_F(ProjectRuns, CtrlCAtTheTerminalStopsTheRun) {
    KR_SKIP_UNDER_WINE("POSIX signals");
    for (const std::string& m : molecules) krtest::writeFile(proj + "/" + m + "/opt/comd", "sh " + scripts + "/stop.sh\n");
    for (const std::string key : {"\x03", "\x1c"}) {
        for (const Loop& loop : loops(scripts)) {
            SCOPED_TRACE(loop.name + (key == "\x03" ? " Ctrl-C" : " Ctrl-\\"));
            reset();
            std::vector<krtest::PtyStep> steps;
            for (const krtest::PtyStep& a : loop.answers) steps.push_back({a.waitFor, a.keys + "\r"});
            steps.push_back({"waiting", key});
            const PtyResult r = krtest::runKrdeskInPty(loop.args, proj, env(), steps);
            EXPECT_FALSE(r.timedOut) << r.failedStep << "\n" << r.screen;
            EXPECT_EQ(r.status, 130) << r.screen;
            const std::string screen = krtest::consoleText(r.screen);
            EXPECT_TRUE(contains(screen, "Interrupted.\r\n")) << screen;
            EXPECT_TRUE(contains(screen, "Successfully executed 1/3 ")) << screen;
            EXPECT_FALSE(ran("m3"));
            EXPECT_TRUE(r.echoRestored);
        }
    }
}
