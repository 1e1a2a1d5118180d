// krx's runner script: where it is looked for, how it is started, and the
// statuses that come back. Under Wine the stand-ins are .bat files run by
// Wine's cmd.exe; on Linux they are shell scripts started without a shell
// parsing the paths.
#include "support/ConsoleText.h"
#include "support/ProcessRunner.h"
#include "support/RunCopy.h"
#include "support/TestFs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using krtest::RunOptions;
using krtest::RunResult;
using krtest::TempDir;

namespace {

// A runner stand-in that notes its arguments in called.txt of the directory
// it starts in, tagged with `tag`, and ends with `code`.
void writeRunner(const std::string& path, const std::string& tag, int code) {
    // Both variants write to a relative path, so the place where called.txt appears reveals the
    // directory the runner was started in.
    if (krtest::underWine()) {
        krtest::writeFile(path, "@echo off\r\necho " + tag + " %*> called.txt\r\nexit /b " + std::to_string(code) +
                                    "\r\n");
    } else {
        // The argument count is noted beside the first two arguments, so a path split into several
        // words would show up as a number other than 2.
        krtest::writeFile(path, "#!/bin/sh\nprintf '%s|%s|%s|%s\\n' '" + tag +
                                    "' \"$1\" \"$2\" \"$#\" > called.txt\nexit " + std::to_string(code) + "\n");
        krtest::makeExecutable(path);
    }
}

// What writeRunner's stand-in notes when started with -p `workDir`.
std::string called(const std::string& tag, const std::string& workDir) {
    // In a batch file %* repeats the arguments with their quotes, so the path is expected in
    // quotes there. The shell script sees it after unquoting.
    if (krtest::underWine()) return tag + " -p \"" + workDir + "\"\r\n";
    return tag + "|-p|" + workDir + "|2\n";
}

// A work directory with a template and one geometry file.
struct Project {
    // The temporary directory holds the work directory w and an empty home beside it. Runners are
    // mostly placed outside w, so that starting in w is a visible effect and not a coincidence.
    TempDir d;
    Project() {
        krtest::writeFile(d / "w/t.krx", "$opt\n");
        krtest::writeFile(d / "w/m.xyz", "");
        krtest::makeDirs(d / "home");
    }
    std::string work() const { return d / "w"; }
};

// Unlike the helper in the driver tests, this one sets no default HOME. A test that reaches the
// home lookup has to pass the variables itself.
RunResult krx(const Project& p, std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = p.work();
    o.env = std::move(env);
    RunResult r = krtest::runKrx(o);
    r.out = krtest::consoleText(r.out);
    r.err = krtest::consoleText(r.err);
    return r;
}

// This is the stdout of a run up to the search for the runner. Tests append the line they expect
// next, or compare it alone when no runner is found.
const char kGenerated[] =
    "[krx] No missing define variables found\n"
    "[krx] The new file has been generated: m.kr  (from template: t.krx)\n";

// The same text on stderr covers a runner that was named but is missing and a search that found
// nothing. Both end with status 2.
const char kNotFound[] =
    "[krx] run.bat not found.\n"
    "  You can:\n"
    "    - put run.bat in ~/.kelvrun/scripts/run.bat\n"
    "    - or use --runbat <full path>\n"
    "    - or set environment variable KELVRUN_RUNBAT\n";

std::string host(const std::string& p) { return krtest::hostPath(p); }

}  // namespace

TEST(KrxRunner, StartsInTheWorkDirectoryAndPassesItsExitCode) {
    Project p;
    // The code 5 is none of the statuses 0 to 3 that krx gives for its own results in these tests,
    // so it can only come from the runner.
    writeRunner(p.d / "bin/run.bat", "R", 5);
    RunResult r = krx(p, {"t.krx", "--runbat", host(p.d / "bin/run.bat")});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string(kGenerated) + "[krx] Calling: " + host(p.d / "bin/run.bat") + "\n");
    EXPECT_EQ(r.status, 5);
    // The runner lies in bin but its note is in w, so it was started in the work directory and not
    // in its own.
    EXPECT_EQ(krtest::readFile(p.work() + "/called.txt"), called("R", host(p.work())));
}

TEST(KrxRunner, ExitCodesZeroToThreeComeBackUnchanged) {
    Project p;
    // These codes are also used by krx itself, and they must still be passed on without being
    // mapped to something else.
    for (int code : {0, 1, 2, 3}) {
        // The same path is rewritten on each turn, so only the exit code changes between runs. The
        // --script spelling works like --runbat.
        writeRunner(p.d / "run.bat", "R", code);
        RunResult r = krx(p, {"t.krx", "--script", host(p.d / "run.bat")});
        EXPECT_EQ(r.status, code) << r.err;
    }
}

TEST(KrxRunner, OptionAndEnvironmentOrder) {
    Project p;
    // Each runner has its own exit code, so the status alone tells which one was started.
    writeRunner(p.d / "opt.bat", "OPT", 11);
    writeRunner(p.d / "scr.bat", "SCR", 12);
    writeRunner(p.d / "env1.bat", "ENV1", 13);
    writeRunner(p.d / "env2.bat", "ENV2", 14);
    const std::string missing = host(p.d / "missing.bat");
    struct Case {
        std::vector<std::string> extra;
        std::map<std::string, std::string> env;
        int status;
    };
    const std::map<std::string, std::string> both = {{"KELVRUN_RUNBAT", host(p.d / "env1.bat")},
                                                     {"KELVRUN_RUN_BAT", host(p.d / "env2.bat")}};
    // An option beats both variables, and the later of two options wins. KELVRUN_RUNBAT is tried
    // before KELVRUN_RUN_BAT, and an empty value, a missing file or a directory makes the search
    // move on to the next candidate.
    const std::vector<Case> cases = {
        {{"--runbat", host(p.d / "opt.bat")}, both, 11},
        {{"--runbat", host(p.d / "opt.bat"), "--script", host(p.d / "scr.bat")}, both, 12},  // the later one
        {{}, both, 13},
        {{}, {{"KELVRUN_RUNBAT", ""}, {"KELVRUN_RUN_BAT", host(p.d / "env2.bat")}}, 14},
        {{}, {{"KELVRUN_RUNBAT", missing}, {"KELVRUN_RUN_BAT", host(p.d / "env2.bat")}}, 14},
        {{}, {{"KELVRUN_RUNBAT", host(p.d.path())}, {"KELVRUN_RUN_BAT", host(p.d / "env2.bat")}}, 14},  // a directory
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"t.krx"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = krx(p, args, c.env);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
    }
}

TEST(KrxRunner, GivenRunnerThatIsMissingIsNotReplacedByOthers) {
    Project p;
    writeRunner(p.d / "env1.bat", "ENV1", 13);
    // The variable names a working runner, so status 2 shows that an explicit option ends the
    // search even when its file is missing.
    RunResult r = krx(p, {"t.krx", "--runbat", host(p.d / "missing.bat")},
                      {{"KELVRUN_RUNBAT", host(p.d / "env1.bat")}});
    EXPECT_EQ(r.out, kGenerated);
    EXPECT_EQ(r.err, kNotFound);
    EXPECT_EQ(r.status, 2);
    // The task file is written before the runner is looked for, so it remains when that search
    // fails.
    EXPECT_TRUE(krtest::exists(p.work() + "/m.kr"));
}

TEST(KrxRunner, NothingFoundLeavesTheTaskFile) {
    Project p;
    // The file exists under the usual name in the directory krx starts in, so finding it would
    // change the result.
    krtest::writeFile(p.work() + "/run.bat", "");  // the work directory is not searched
    RunResult r = krx(p, {"t.krx"}, {{"HOME", p.d / "home"}});
    EXPECT_EQ(r.out, kGenerated);
    EXPECT_EQ(r.err, kNotFound);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(krtest::exists(p.work() + "/m.kr"));
}

TEST(KrxRunner, NoRunLooksForNothing) {
    Project p;
    writeRunner(p.d / "env1.bat", "ENV1", 13);
    RunResult r = krx(p, {"t.krx", "--no-run"}, {{"KELVRUN_RUNBAT", host(p.d / "env1.bat")}});
    EXPECT_EQ(r.out, std::string(kGenerated) + "[krx] --no-run: do not call run.bat.\n");
    EXPECT_EQ(r.status, 0);
    // The variable points to a valid runner, so the absent note shows that it was never started.
    EXPECT_FALSE(krtest::exists(p.work() + "/called.txt"));
}

TEST(KrxRunner, HomeDirectoryForTheDefaultAndTilde) {
    KR_SKIP_UNDER_WINE("Wine sets USERPROFILE, HOMEDRIVE and HOMEPATH itself and drops HOME");
    Project p;
    const std::string up = p.d / "up", hd = p.d / "hd", h = p.d / "h";
    // The code of each runner stands for one home source: 21 for USERPROFILE, 22 for HOMEDRIVE
    // joined with HOMEPATH, 23 for HOME. Code 24 belongs to a script that is reached only through
    // a tilde path.
    writeRunner(up + "/.kelvrun/scripts/run.bat", "UP", 21);
    writeRunner(hd + "/hp/.kelvrun/scripts/run.bat", "HDHP", 22);
    writeRunner(h + "/.kelvrun/scripts/run.bat", "HOME", 23);
    writeRunner(hd + "/hp/tools/mine.sh", "TILDE", 24);
    writeRunner(p.d / "env1.bat", "ENV1", 13);
    struct Case {
        std::vector<std::string> extra;
        std::map<std::string, std::string> env;
        int status;
    };
    // The first rows drop one source at a time: USERPROFILE goes first, then the joined pair,
    // which counts only when both halves are set, then HOME. An empty value is treated like an
    // unset one.
    const std::vector<Case> cases = {
        {{}, {{"USERPROFILE", up}, {"HOMEDRIVE", hd}, {"HOMEPATH", "/hp"}, {"HOME", h}}, 21},
        {{}, {{"USERPROFILE", ""}, {"HOMEDRIVE", hd}, {"HOMEPATH", "/hp"}, {"HOME", h}}, 22},
        {{}, {{"HOMEDRIVE", hd}, {"HOME", h}}, 23},  // HOMEDRIVE alone is no home
        {{}, {{"HOMEPATH", "/hp"}, {"HOME", h}}, 23},
        {{}, {{"HOME", h}}, 23},
        // An unset home leaves "~/..." as it is: nothing found.
        {{}, {{"HOME", ""}}, 2},
        // KELVRUN_RUNBAT naming a missing file: the default is started.
        {{}, {{"KELVRUN_RUNBAT", p.d / "missing.bat"}, {"HOME", h}}, 23},
        // Tilde with a backslash, USERPROFILE empty, HOMEDRIVE + HOMEPATH set.
        {{"--runbat", "~\\tools/mine.sh"}, {{"USERPROFILE", ""}, {"HOMEDRIVE", hd}, {"HOMEPATH", "/hp"}}, 24},
        {{"--runbat", "~/tools/mine.sh"}, {{"HOMEDRIVE", hd}, {"HOMEPATH", "/hp"}}, 24},
        {{}, {{"KELVRUN_RUN_BAT", "~/tools/mine.sh"}, {"HOMEDRIVE", hd}, {"HOMEPATH", "/hp"}}, 24},
        // "~user/..." is not expanded.
        {{"--runbat", "~hp/tools/mine.sh"}, {{"HOMEDRIVE", hd}, {"HOMEPATH", "/hp"}}, 2},
    };
    // The index is kept for the failure message, since many rows differ only in their environment.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        std::vector<std::string> args = {"t.krx"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = krx(p, args, c.env);
        EXPECT_EQ(r.status, c.status) << "case " << i << "\n" << r.out << r.err;
    }
    RunResult r = krx(p, {"t.krx", "--runbat", "~/tools/mine.sh"}, {{"HOMEDRIVE", hd}, {"HOMEPATH", "/hp"}});
    const std::string tail = "[krx] Calling: " + hd + "/hp/tools/mine.sh\n";
    // The sizes are unsigned, so with a shorter output the subtraction below would wrap around.
    // The assertion stops the test before that.
    ASSERT_GE(r.out.size(), tail.size());
    // The message shows the expanded path and not the tilde that was typed.
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

TEST(KrxRunner, TildeUnderWineIsWinesOwnProfile) {
    // Wine replaces USERPROFILE, HOMEDRIVE and HOMEPATH with its own profile
    // (C:\users\<name>) and drops HOME, whatever the caller passes; "~" is
    // that profile there.
    if (!krtest::underWine()) GTEST_SKIP() << "Wine only";
    Project p;
    // The part behind the last dot of the temporary path is reused, so the directory made on the
    // Wine drive gets a name of its own.
    const std::string unique = "krx-" + std::string(p.d.path()).substr(p.d.path().rfind('.') + 1);
    const std::string dir = krtest::winePrefix() + "/drive_c/" + unique;
    writeRunner(dir + "/run.bat", "TILDE", 51);
    writeRunner(p.d / "up/.kelvrun/scripts/run.bat", "UP", 52);
    RunResult r = krx(p, {"t.krx", "--runbat", "~\\..\\..\\" + unique + "\\run.bat"},
                      {{"USERPROFILE", host(p.d / "up")}, {"HOME", p.d / "up"}});
    std::error_code ec;
    // This directory lies outside the temporary one and has to be removed by hand. The error code
    // overload keeps a failed removal from throwing.
    std::filesystem::remove_all(dir, ec);
    EXPECT_EQ(r.status, 51) << r.out << r.err;
    EXPECT_NE(r.out.find("[krx] Calling: C:\\users\\"), std::string::npos) << r.out;
}

TEST(KrxRunner, RunnerBesideTheExecutableComesLast) {
    Project p;
    krtest::makeDirs(p.d / "bin");
    // The program is copied so that a run.bat can stand beside it without being placed in the
    // build directory.
    const std::string exe = krtest::copyProgramTo(krtest::krxPath(), p.d / "bin");
    writeRunner(p.d / "bin/run.bat", "EXE", 31);
    RunOptions o;
    o.args = {"t.krx"};
    o.cwd = p.work();
    if (!krtest::underWine()) o.env["HOME"] = p.d / "home";
    RunResult r = krtest::runCopy(exe, o);
    EXPECT_EQ(krtest::consoleText(r.out), std::string(kGenerated) + "[krx] Calling: " + host(p.d / "bin/run.bat") + "\n");
    // The home directory exists but holds no runner yet, so the search gets as far as the
    // executable's directory.
    EXPECT_EQ(r.status, 31) << r.err;

    if (krtest::underWine()) return;  // the home below is Wine's own there
    // The same copy is run again with a runner in the home as well. Status 32 instead of 31 shows
    // that the home is tried first.
    writeRunner(p.d / "home/.kelvrun/scripts/run.bat", "HOME", 32);
    r = krtest::runCopy(exe, o);
    EXPECT_EQ(r.status, 32) << r.err;
}

TEST(KrxRunner, TemplateDirectoryAsWorkDirectoryKeepsItsRelativeText) {
    Project p;
    krtest::makeDirs(p.d / "cwd");
    writeRunner(p.d / "cwd/run.bat", "CWD", 41);
    // The runner is given as a bare run.bat and the process starts in the work directory, so
    // resolving the name too late would pick this file and return 42.
    writeRunner(p.work() + "/run.bat", "WORK", 42);  // same name in the work directory
    RunOptions o;
    o.args = {"../w/t.krx", "--runbat", "run.bat"};
    o.cwd = p.d / "cwd";
    if (!krtest::underWine()) o.env["HOME"] = p.d / "home";
    RunResult r = krtest::runKrx(o);
    // The runner checked (relative to the current directory) is the one that runs.
    EXPECT_EQ(krtest::consoleText(r.out), std::string(kGenerated) + "[krx] Calling: run.bat\n");
    EXPECT_EQ(r.status, 41) << r.err;
    // "-p" gets the directory as the template argument wrote it.
    EXPECT_EQ(krtest::readFile(p.work() + "/called.txt"), called("CWD", "../w"));
    EXPECT_TRUE(krtest::exists(p.work() + "/m.kr"));
}

TEST(KrxRunner, PathsReachTheRunnerAsOneArgumentEach) {
    KR_SKIP_UNDER_WINE("cmd.exe cannot take these characters in a directory name");
    TempDir d;
    // The name holds a space, a semicolon, both kinds of quotes and two forms of command
    // substitution. If a shell parsed the path, it would be split or altered, or the file pwned
    // would appear.
    const std::string work = d / "a b;$(touch pwned)'\"`x`";
    krtest::writeFile(work + "/t.krx", "$opt\n");
    krtest::writeFile(work + "/m.xyz", "");
    writeRunner(d / "r $x;.bat", "Q", 6);
    RunOptions o;
    o.args = {"t.krx", "--runbat", d / "r $x;.bat"};
    o.cwd = work;
    RunResult r = krtest::runKrx(o);
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_EQ(krtest::readFile(work + "/called.txt"), called("Q", work));
    EXPECT_FALSE(krtest::exists(work + "/pwned"));
}

TEST(KrxRunner, PosixStartForms) {
    KR_SKIP_UNDER_WINE("POSIX scripts and signals");
    Project p;
    // Not executable: read by /bin/sh. Executable without "#!": also /bin/sh.
    krtest::writeFile(p.d / "plain.bat", "echo \"$1 $2\" > called.txt\nexit 8\n");
    RunResult r = krx(p, {"t.krx", "--runbat", p.d / "plain.bat"});
    EXPECT_EQ(r.status, 8) << r.err;
    EXPECT_EQ(krtest::readFile(p.work() + "/called.txt"), "-p " + p.work() + "\n");
    // The same file is now executable but has no interpreter line, so the system refuses to
    // execute it directly and /bin/sh must take over as before.
    krtest::makeExecutable(p.d / "plain.bat");
    r = krx(p, {"t.krx", "--runbat", p.d / "plain.bat"});
    EXPECT_EQ(r.status, 8) << r.err;
    // Killed by a signal: 128 + n.
    krtest::writeFile(p.d / "sig.bat", "#!/bin/sh\nkill -TERM $$\n");
    krtest::makeExecutable(p.d / "sig.bat");
    r = krx(p, {"t.krx", "--runbat", p.d / "sig.bat"});
    // SIGTERM is 15, so the expected status is 143, following the usual shell convention.
    EXPECT_EQ(r.status, 128 + 15);
}

TEST(KrxRunner, RunnerThatCannotBeStartedGivesStatus3) {
    KR_SKIP_UNDER_WINE("cmd.exe is taken from the system directory and always starts");
    Project p;
    // The script exists and is executable, so it passes the search. Only starting it fails,
    // because its interpreter is missing.
    krtest::writeFile(p.d / "bad.bat", "#!/nonexistent/interpreter\n");
    krtest::makeExecutable(p.d / "bad.bat");
    RunResult r = krx(p, {"t.krx", "--runbat", p.d / "bad.bat"});
    EXPECT_EQ(r.out, std::string(kGenerated) + "[krx] Calling: " + p.d / "bad.bat" + "\n");
    // The error number 2 is about the interpreter, although the message names the script. The
    // calling line on stdout has already been printed by then.
    EXPECT_EQ(r.err, "[krx] Failed to launch run.bat: " + p.d / "bad.bat" + "\n  Win32 error 2: No such file or directory\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(krtest::exists(p.work() + "/m.kr"));
}

TEST(KrxRunner, DetachDoesNotWait) {
    Project p;
    const std::string marker = p.work() + "/detached.txt";
    // In the shell variant the fields of /proc/$$/stat follow the two original arguments, so the
    // session id, its sixth field, becomes $8. It equals the process id when the script leads its
    // own session. The final mv makes the marker appear only once it is complete.
    if (krtest::underWine()) {
        krtest::writeFile(p.d / "det.bat", "@echo off\r\necho %*> detached.txt\r\nexit /b 9\r\n");
    } else {
        // Notes whether it leads a session of its own; keeps no pipe of krx open.
        krtest::writeFile(p.d / "det.bat",
                          "#!/bin/sh\nexec >/dev/null 2>&1 </dev/null\nset -- \"$1\" \"$2\" $(cat /proc/$$/stat)\n"
                          "if [ \"$8\" = \"$$\" ]; then s=own; else s=shared; fi\n"
                          "echo \"$1 $s\" > detached.tmp && mv detached.tmp detached.txt\nexit 9\n");
        krtest::makeExecutable(p.d / "det.bat");
    }
    RunResult r = krx(p, {"t.krx", "--detach", "--runbat", host(p.d / "det.bat")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kGenerated) + "[krx] Calling: " + host(p.d / "det.bat") + "\n");
    // The marker is polled for up to 200 times 100 milliseconds, about 20 seconds, because a
    // detached runner may finish after krx has returned.
    for (int i = 0; i < 200 && !krtest::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(krtest::exists(marker));
    // The batch variant writes the marker directly, so the file can exist before its text does.
    // This pause gives it time to finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (krtest::underWine()) {
        EXPECT_EQ(krtest::readFile(marker), "-p \"" + host(p.work()) + "\"\r\n");
    } else {
        EXPECT_EQ(krtest::readFile(marker), "-p own\n");
    }
}
