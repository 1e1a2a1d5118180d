// krdesk -u: block choice, redo through the engine and comd, user scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/ConsoleText.h"
#include "support/ProcessRunner.h"
#include "support/RunCopy.h"
#include "support/TestFs.h"

using krtest::RunResult;
using krtest::TempDir;

namespace {

const char* const kProjkr = "$opt\n  %source\n    g16\n$freq\n$soc\n";

// Ends in an open prompt. Input is piped and not echoed, so the program's next text follows on the
// same line, as in "1,2,3): No task blocks selected, exiting."
const std::string kHeader =
    "Found projkr file: p.projkr\n"
    "\ntask blocks:\n  1. $opt\n  2. $freq\n  3. $soc\n"
    "\nSelect the task blocks to operate:\nInput index (e.g. 1 2 3 or 1,2,3): ";
const std::string kMenu =
    "\nOperation:\n"
    "  1 Redo kelvrun for the selected task blocks (optionally execute comd)\n"
    "  2 Run custom scripts in the matching task directories\n"
    "Choice(1/2): ";
// The leading newline matters: a script listing ends its last entry with "\n", so together they
// leave the blank line that the listing checks look for.
const std::string kScriptHelp =
    "\nEnter the command to execute (using [1], [2], [3] etc. to represent the corresponding script):\n"
    "Script placeholders: [1], [2], [3] etc. represent the corresponding script\n"
    "System placeholders: [taskname] = task block name, [inputname] = task block name_original file name\n"
    "e.g. bash [2] -i [inputname]\n"
    "e.g. [5] --task [taskname] --output [inputname].out\n"
    "Command? ";

// Windows form of an absolute Linux path under Wine; unchanged on Linux,
// where the working directory comes back with its slashes.
std::string cwdText(const std::string& linuxAbs) { return krtest::hostPath(linuxAbs); }

// Project with two molecules and three blocks. No soc directory exists, and each test gets new
// temporary directories, so tests may change or damage the project freely.
class UpdateMode : public ::testing::Test {
protected:
    void SetUp() override {
        krtest::writeFile(proj + "/p.projkr", kProjkr);
        for (const std::string m : {"ethanol", "water"}) {
            krtest::writeFile(proj + "/" + m + "/" + m + ".kr", kProjkr);
            // Mixed line ends and stray blanks on purpose: opt and freq must be recognised when
            // pruned, while lines that stay must keep their bytes. Removing opt leaves "freq\r\n
            // soc  \n".
            krtest::writeFile(proj + "/" + m + "/kr.status", "opt\nfreq\r\n  soc  \n");
        }
        // comd in three of the four opt/freq block directories.
        for (const std::string b : {"ethanol/opt", "water/opt", "water/freq"}) {
            krtest::writeFile(proj + "/" + b + "/comd", "pwd > comd.ran\n");
            krtest::writeFile(proj + "/" + b + "/old.zvek", "work file");
        }
        // Present but without a comd, so a comd that runs here during a redo can only come from
        // the engine step.
        krtest::makeDirs(proj + "/ethanol/freq");
        // Ends each argument with "|", which makes word splitting visible: a name with a blank
        // that was split would show an extra "|". The relative path puts args.txt in the block
        // directory the command runs in.
        krtest::writeFile(scripts + "/a.sh", "printf '%s|' \"$@\" > args.txt\n");
        // "$&" stands for the whole match in a regex replacement text, and "&" ends a command in a
        // shell. The name must survive both the placeholder substitution and the shell.
        krtest::writeFile(scripts + "/b$&.sh", "echo b > b.txt\n");
        krtest::writeFile(scripts + "/c.sh", "exit 3\n");
        // A directory among the scripts must get no number; the expected listings go from [1] to
        // [3] without it.
        krtest::makeDirs(scripts + "/not-a-script");
    }

    // The map is taken by value so that defaults can be added to the caller's settings. HOME,
    // USERPROFILE, the template path and PATH are overwritten whatever the caller passed; only the
    // scripts path can be chosen.
    RunResult update(const std::string& input, std::map<std::string, std::string> env = {}) const {
        krtest::RunOptions o;
        o.args = {"-u"};
        o.cwd = proj;
        o.input = input;
        env["HOME"] = home.path();
        env["USERPROFILE"] = home.path();
        env["KELVRUN_TEMPLATE_PATH"] = home.path();
        if (env.find("KELVRUN_SCRIPTS_PATH") == env.end()) env["KELVRUN_SCRIPTS_PATH"] = scripts;
        // "unset" is a marker of these tests, not a path: it takes the variable out of the map, so
        // the program has to find the scripts directory another way.
        if (env["KELVRUN_SCRIPTS_PATH"] == "unset") env.erase("KELVRUN_SCRIPTS_PATH");
        // The fakes directory stands first, so its programs are found before any of the same name
        // in the system directories.
        env["PATH"] = krtest::sourceDir() + "/fakes:/usr/local/bin:/usr/bin:/bin";
        o.env = env;
        return krtest::runKrdeskText(o);
    }
    // Directory as krdesk prints it, with the separator of the platform it runs on. File checks
    // use proj with "/" instead.
    std::string dir(const std::string& m) const { return cwdText(proj) + krtest::sep() + m; }
    std::string block(const std::string& m, const std::string& b) const { return dir(m) + krtest::sep() + b; }

    TempDir home;
    TempDir t;
    std::string proj = t / "proj";
    std::string scripts = t / "scripts";
};

}  // namespace

TEST_F(UpdateMode, AnswersThatEndTheMode) {
    TempDir empty;
    krtest::RunOptions o;
    // The extra word after -u has no effect: the result is the plain missing-project message with
    // status 0.
    o.args = {"-u", "ignored"};
    o.cwd = empty.path();
    o.env = {{"HOME", home.path()}, {"USERPROFILE", home.path()}, {"KELVRUN_TEMPLATE_PATH", home.path()}};
    RunResult none = krtest::runKrdeskText(o);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "No projkr file found in current directory\n");

    // One number below the range 1 to 3, one above it and one word that is no number: all are
    // dropped, which leaves an empty selection, the same result as end of input.
    RunResult noSel = update("0 9 x\n");
    EXPECT_EQ(noSel.out, kHeader + "No task blocks selected, exiting.\n");
    RunResult eof = update("");
    EXPECT_EQ(eof.out, kHeader + "No task blocks selected, exiting.\n");

    // The choice is compared without trimming, so a blank before or after the 1 makes it invalid.
    // The selection "3,1" is listed in file order, $opt before $soc.
    for (const std::string answer : {" 1", "1 ", "3", ""}) {
        RunResult r = update("3,1\n" + answer + "\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kHeader + "\nSelected task blocks:\n  $opt\n  $soc\n" + kMenu + "Invalid choice, exiting.\n")
            << "answer '" << answer << "'";
        EXPECT_EQ(r.err, "");
    }
    // None of the runs above got as far as an operation, so the status file must still have its
    // first bytes.
    EXPECT_EQ(krtest::readFile(proj + "/water/kr.status"), "opt\nfreq\r\n  soc  \n");

    // Overwrites the project file that the runs above depend on, so this check has to come last.
    krtest::writeFile(proj + "/p.projkr", "no blocks\n");
    RunResult noBlocks = update("1\n");
    EXPECT_EQ(noBlocks.out, "Found projkr file: p.projkr\n");
    EXPECT_EQ(noBlocks.err, "No task blocks found in projkr file\n");
}

TEST_F(UpdateMode, ScriptNumbersOutOfRangeRunNothing) {
    const std::string listing = "\nAvailable scripts:\n  [1] a.sh\n  [2] b$&.sh\n  [3] c.sh\n" + kScriptHelp;
    struct Case {
        std::string command;
        std::string shown;
    };
    // One bad number stops the whole command, even beside a valid one: with three scripts, [1] is
    // fine but [4] is not. The number is shown without leading zeros, [007] as 7, and one too
    // large for a 32-bit integer still appears with all its digits.
    const std::vector<Case> cases = {
        {"bash [1] [4]", "4"},
        {"[0] x", "0"},
        {"[007]", "7"},
        {"[99999999999] [1]", "99999999999"},
    };
    for (const Case& c : cases) {
        RunResult r = update("1\n2\n" + c.command + "\n");
        EXPECT_EQ(r.out, kHeader + "\nSelected task blocks:\n  $opt\n" + kMenu + listing +
                             "Available range: [1] - [3]\n")
            << c.command;
        EXPECT_EQ(r.err, "Invalid script number [" + c.shown + "]\n") << c.command;
    }
    // Only an entirely empty line counts as no command. A line of blanks is accepted and fails in
    // each directory, as FailingAndBlankCommandsAreCounted shows.
    RunResult empty = update("1\n2\n\n");
    EXPECT_EQ(empty.out, kHeader + "\nSelected task blocks:\n  $opt\n" + kMenu + listing +
                             "No command entered, exiting.\n");

    TempDir noScripts;
    RunResult none = update("1\n2\n", {{"KELVRUN_SCRIPTS_PATH", noScripts.path()}});
    EXPECT_EQ(none.err, "No available scripts found in " + noScripts.path() + "\n");
}

TEST_F(UpdateMode, RedoPrunesRunsTheEngineAndTheChosenComd) {
    KR_SKIP_UNDER_WINE("bash and the POSIX stand-in engine");
    // A hidden directory is visited for comd but is no task directory.
    krtest::writeFile(proj + "/.hidden/h.kr", "");
    krtest::writeFile(proj + "/.hidden/opt/comd", "pwd > comd.ran\n");
    krtest::writeFile(proj + "/.hidden/opt/old.zvek", "w");
    const std::string engineLog = t / "engine.log";
    const std::string comdLog = t / "comd.log";
    // Blocks are typed as "2 1" but handled in file order, opt before freq.
    RunResult r = update("2 1\n1\ny\n", {{"KELVRUN_FAKE_LOG", engineLog}, {"KELVRUN_FAKE_COMD_LOG", comdLog}});
    EXPECT_EQ(r.status, 0);
    // Three directories times two blocks make six tasks. Only .hidden/freq has no comd, hence 5/6.
    // The "cleared" lines name ethanol and water alone, since .hidden is not a task directory.
    const std::string want =
        kHeader + "\nSelected task blocks:\n  $opt\n  $freq\n" + kMenu +
        "Directory " + dir("ethanol") + " cleared.\n"
        "Directory " + dir("water") + " cleared.\n"
        "kelvrun completed.\n"
        "\nkelvrun completed, run comd now? (y/n): "
        "Executing bash comd in directory " + block(".hidden", "opt") + "\n"
        "  comd file not found in " + block(".hidden", "freq") + " , skipping.\n"
        "Executing bash comd in directory " + block("ethanol", "opt") + "\n"
        "Executing bash comd in directory " + block("ethanol", "freq") + "\n"
        "Executing bash comd in directory " + block("water", "opt") + "\n"
        "Executing bash comd in directory " + block("water", "freq") + "\n"
        "\nSuccessfully executed 5/6 tasks.\n";
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
    // The brackets show that the engine got the project directory as a single argument, and that
    // it was also started there.
    EXPECT_EQ(krtest::readFile(engineLog), "cwd=" + proj + " arg=[" + proj + "]\n");
    // Lists the four runs of the engine's comd. The one in .hidden is the file written above, so
    // it leaves comd.ran instead of a log line.
    EXPECT_EQ(krtest::readFile(comdLog), "ethanol/opt\nethanol/freq\nwater/opt\nwater/freq\n");
    EXPECT_EQ(krtest::readFile(proj + "/.hidden/opt/comd.ran"), proj + "/.hidden/opt\n");
    for (const std::string m : {"ethanol", "water"}) {
        // Both selected names were taken out, the one ending in "\r" too, and stand again after
        // the untouched soc line once the redo has finished.
        EXPECT_EQ(krtest::readFile(proj + "/" + m + "/kr.status"), "  soc  \nopt\nfreq\n");
        EXPECT_FALSE(krtest::exists(proj + "/" + m + "/opt/opt.zvek"));
        EXPECT_FALSE(krtest::exists(proj + "/" + m + "/freq/freq.zvek"));
    }
    // The old work file is gone although no "cleared" line was printed for this directory.
    EXPECT_FALSE(krtest::exists(proj + "/.hidden/opt/old.zvek"));
}

TEST_F(UpdateMode, RedoStopsOnEngineFailureAndCountsFailedComd) {
    KR_SKIP_UNDER_WINE("bash and the POSIX stand-in engine");
    const std::string comdLog = t / "comd.log";
    // The "y" is already waiting in the input, yet a failed engine must end the mode before the
    // comd question is asked.
    RunResult failed = update("1\n1\ny\n", {{"KELVRUN_FAKE_STATUS", "4"}, {"KELVRUN_FAKE_COMD_LOG", comdLog}});
    EXPECT_EQ(failed.err, "Failed to execute kelvrun!\n");
    EXPECT_EQ(failed.out.substr(failed.out.size() - 9), "cleared.\n") << failed.out;
    // The pruning comes before the engine and is not undone when it fails: opt is gone, and the
    // other lines keep their "\r" and blanks.
    EXPECT_EQ(krtest::readFile(proj + "/water/kr.status"), "freq\r\n  soc  \n");
    EXPECT_FALSE(krtest::exists(comdLog));

    RunResult comdFails = update("1\n1\nYes\n", {{"KELVRUN_FAKE_COMD_STATUS", "1"}});
    EXPECT_EQ(comdFails.err, "    Warning: Failed to execute bash comd in directory " + block("ethanol", "opt") +
                                 "\n    Warning: Failed to execute bash comd in directory " +
                                 block("water", "opt") + "\n");
    EXPECT_NE(comdFails.out.find("\nSuccessfully executed 0/2 tasks.\n"), std::string::npos) << comdFails.out;

    // Only the four exact yes forms run comd.
    for (const std::string answer : {"yes ", "YES", "n", ""}) {
        // The empty answer is sent without a newline, so this case tests end of input at the
        // question.
        RunResult r = update("1\n1\n" + answer + (answer.empty() ? "" : "\n"),
                             {{"KELVRUN_FAKE_COMD_LOG", comdLog}});
        const std::string tail = "kelvrun completed.\n\nkelvrun completed, run comd now? (y/n): \nskip comd.\n";
        // The min keeps the start position from wrapping below zero when the output is shorter
        // than the tail; the comparison then fails with readable text instead of an exception.
        EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), tail.size())), tail) << "answer '" << answer << "'";
    }
    // One check covers the failed engine run and all four answers, because they share this log
    // path.
    EXPECT_FALSE(krtest::exists(comdLog));

    TempDir lone;
    krtest::writeFile(lone / "l.projkr", "$opt\n");
    krtest::RunOptions o;
    o.args = {"-u"};
    o.cwd = lone.path();
    o.input = "1\n1\n";
    o.env = {{"HOME", home.path()}, {"KELVRUN_TEMPLATE_PATH", home.path()}};
    RunResult none = krtest::runKrdeskText(o);
    EXPECT_NE(none.out.find("Choice(1/2): No task directories found in the project\n"), std::string::npos) << none.out;
}

TEST_F(UpdateMode, ScriptsGetPathsAndPlaceholdersWithoutRunningNames) {
    KR_SKIP_UNDER_WINE("bash scripts");
    // Were a shell to expand this name, it would create a file called pwned in its working
    // directory.
    const std::string m = "$(touch pwned)";
    krtest::writeFile(proj + "/" + m + "/x.kr", "");
    krtest::makeDirs(proj + "/" + m + "/opt");
    // [02] selects script 2, so leading zeros are accepted. The placeholder appears bare and in
    // double quotes, since each needs different protection from the shell.
    const std::string typed = "bash [1] [inputname] [taskname] \"[inputname]\" && bash [02]";
    RunResult r = update("1,2\n2\n" + typed + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string a = scripts + "/a.sh";
    const std::string b = scripts + "/b$&.sh";
    // The first message has script paths filled in but keeps the name placeholders, because those
    // differ for each directory and are replaced only there.
    const std::string command = "bash " + a + " [inputname] [taskname] \"[inputname]\" && bash " + b;
    EXPECT_NE(r.out.find("Command? \nExecuting command in the following task block directories: " + command + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  Executing command in directory " + block(m, "opt") + ": bash " + a +
                         " opt_$(touch pwned) opt \"opt_$(touch pwned)\" && bash " + b + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  Directory not found " + block(m, "freq") + " , skipping\n"), std::string::npos);
    EXPECT_NE(r.out.find("  Executing command in directory " + block("water", "freq") + ": bash " + a +
                         " freq_water freq \"freq_water\" && bash " + b + "\n"),
              std::string::npos)
        << r.out;
    // Three molecules times two blocks make six; the new molecule was given only an opt directory,
    // so five run.
    const std::string tail = "\nSuccessfully executed 5/6 tasks.\n";
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);

    // Three arguments, three "|": the bare name arrives whole despite its blank, and "$(" is still
    // plain text.
    EXPECT_EQ(krtest::readFile(proj + "/" + m + "/opt/args.txt"), "opt_" + m + "|opt|opt_" + m + "|");
    EXPECT_EQ(krtest::readFile(proj + "/water/freq/args.txt"), "freq_water|freq|freq_water|");
    EXPECT_EQ(krtest::readFile(proj + "/ethanol/opt/b.txt"), "b\n");
    EXPECT_FALSE(krtest::exists(proj + "/pwned"));
    EXPECT_FALSE(krtest::exists(proj + "/" + m + "/opt/pwned"));
}

TEST_F(UpdateMode, FailingAndBlankCommandsAreCounted) {
    KR_SKIP_UNDER_WINE("bash scripts");
    // Script 3 exits with status 3, which gives one warning for each directory and no success in
    // the count.
    RunResult failing = update("1\n2\nbash [3]\n");
    EXPECT_EQ(failing.err, "    Warning: Failed to execute command in directory " + block("ethanol", "opt") +
                               "\n    Warning: Failed to execute command in directory " + block("water", "opt") +
                               "\n");
    EXPECT_NE(failing.out.find("\nSuccessfully executed 0/2 tasks.\n"), std::string::npos);

    RunResult blank = update("1\n2\n   \n");
    EXPECT_NE(blank.out.find("\nSuccessfully executed 0/2 tasks.\n"), std::string::npos) << blank.out;
    EXPECT_EQ(blank.err, failing.err);

    // Without placeholders the command runs unchanged, in each block directory.
    RunResult plain = update("1\n2\npwd > where.txt\n");
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(krtest::readFile(proj + "/water/opt/where.txt"), proj + "/water/opt\n");
}

TEST_F(UpdateMode, ScriptsDirectoryFromConfigurationOrFallback) {
    krtest::writeFile(proj + "/conf/scripts/fallback.sh", "");
    // With no variable and no configuration file, the scripts come from conf/scripts in the
    // project. The empty command then ends the run.
    RunResult fallback = update("1\n2\n\n", {{"KELVRUN_SCRIPTS_PATH", "unset"}});
    EXPECT_NE(fallback.out.find("\nAvailable scripts:\n  [1] fallback.sh\n\n"), std::string::npos) << fallback.out;

    // The fallback directory still exists here, so the second listing shows that the configured
    // path wins over it.
    krtest::writeFile(proj + "/kelvrun.conf", "KELVRUN_SCRIPTS_PATH=" + scripts + "\n");
    RunResult conf = update("1\n2\n\n", {{"KELVRUN_SCRIPTS_PATH", "unset"}});
    EXPECT_NE(conf.out.find("\nAvailable scripts:\n  [1] a.sh\n  [2] b$&.sh\n  [3] c.sh\n\n"), std::string::npos)
        << conf.out;
}

TEST_F(UpdateMode, EngineGetsAHostileProjectDirectoryAsOneWord) {
    KR_SKIP_UNDER_WINE("the POSIX stand-in engine");
    TempDir base;
    // Holds both forms of command substitution and a blank, so expansion as well as word splitting
    // would show.
    const std::string hostile = base / "$(touch pwned) `touch pwned2`";
    krtest::writeFile(hostile + "/p.projkr", kProjkr);
    krtest::writeFile(hostile + "/m/m.kr", kProjkr);
    // Kept outside base, because base must hold nothing but the project when it is listed below.
    const std::string engineLog = t / "engine.log";
    krtest::RunOptions o;
    o.args = {"-u"};
    o.cwd = hostile;
    o.input = "1\n1\nn\n";
    o.env = {{"HOME", home.path()},
             {"KELVRUN_TEMPLATE_PATH", home.path()},
             {"KELVRUN_FAKE_LOG", engineLog},
             {"PATH", krtest::sourceDir() + "/fakes:/usr/local/bin:/usr/bin:/bin"}};
    RunResult r = krtest::runKrdeskText(o);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("kelvrun completed.\n"), std::string::npos) << r.out;
    EXPECT_EQ(krtest::readFile(engineLog), "cwd=" + hostile + " arg=[" + hostile + "]\n");
    // Shows that the engine really worked in this directory and did not merely report success.
    EXPECT_TRUE(krtest::exists(hostile + "/m/opt/comd"));
    EXPECT_EQ(krtest::listDir(base.path()), std::vector<std::string>{"$(touch pwned) `touch pwned2`"});
    EXPECT_FALSE(krtest::exists(hostile + "/pwned"));
    EXPECT_FALSE(krtest::exists(hostile + "/pwned2"));
}
