// Runs side by side and runs cut short: two krx at once in one directory
// keep the first task file and a backup each; a krx killed between its steps
// never loses its task file; two rewrites of one task file at once (`-v`,
// on the rename path and on the in-place one) leave the result of one run
// after the other, never a mixture.
#include "support/ConsoleText.h"
#include "support/ProcessRunner.h"
#include "support/TestFs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using krtest::RunOptions;
using krtest::RunResult;
using krtest::TempDir;

namespace {

const std::string kOriginal = "the first task file\n$opt\n  %keywords\n    kept\n";
const std::string kTemplate = "$opt\n  %keywords\n    new\n";
const std::string kBackedUp = "[krx] The old file has been backed up: ";

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string commandLine(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + quoted(w);
    return line;
}

// Two commands started together by one shell in `cwd`, each waited for.
std::vector<RunResult> together(const std::vector<std::vector<std::string>>& commands, const std::string& cwd,
                                const std::map<std::string, std::string>& env) {
    TempDir io;
    std::string script;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const std::string n = io / std::to_string(i);
        script += commandLine(commands[i]) + " >" + quoted(n + ".out") + " 2>" + quoted(n + ".err") + " & p" +
                  std::to_string(i) + "=$!\n";
    }
    for (std::size_t i = 0; i < commands.size(); ++i)
        script += "wait $p" + std::to_string(i) + "; echo $? >" + quoted(io / (std::to_string(i) + ".rc")) + "\n";
    RunOptions o;
    o.args = {"-c", script};
    o.cwd = cwd;
    o.env = env;
    o.timeoutSeconds = 120;
    const RunResult shell = krtest::run("/bin/bash", o);
    EXPECT_EQ(shell.status, 0) << shell.err;
    std::vector<RunResult> out;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const std::string n = io / std::to_string(i);
        RunResult r;
        r.out = krtest::consoleText(krtest::readFile(n + ".out"));
        r.err = krtest::consoleText(krtest::readFile(n + ".err"));
        r.status = std::atoi(krtest::readFile(n + ".rc").c_str());
        r.signaled = r.status > 128;
        out.push_back(r);
    }
    return out;
}

// The program's command (under Wine through wine) and its environment.
std::vector<std::string> programCommand(const std::string& program, std::map<std::string, std::string>& env,
                                        const std::vector<std::string>& args,
                                        const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> c = prefix;
    for (const std::string& w : krtest::wineCommand(program, env)) c.push_back(w);
    c.insert(c.end(), args.begin(), args.end());
    return c;
}

std::map<std::string, std::string> krxEnv(const std::string& home) {
    std::map<std::string, std::string> env;
    if (!krtest::underWine()) env["HOME"] = home;
    // A sanitized build's leak check cannot run under strace.
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    return env;
}

// The backup name krx reported; "" when none.
std::string reportedBackup(const std::string& out) {
    const std::size_t at = out.find(kBackedUp);
    if (at == std::string::npos) return "";
    const std::size_t from = at + kBackedUp.size();
    return out.substr(from, out.find('\n', from) - from);
}

std::string contentOr(const std::string& path, const std::string& none) {
    try {
        return krtest::readFile(path);
    } catch (const std::exception&) {
        return none;
    }
}

// strace can trace and tamper with system calls here.
bool straceWorks() {
    static const bool works =
        std::system("strace -f -qq -o /dev/null -e inject=getpid:error=EPERM true >/dev/null 2>&1") == 0;
    return works;
}

void setUpKrxDir(const TempDir& d) {
    krtest::writeFile(d / "w/t.krx", kTemplate);
    krtest::writeFile(d / "w/m.xyz", "");
    krtest::writeFile(d / "w/m.kr", kOriginal);
}

// Both runs succeed, each names a backup of its own, the directory holds the
// new task file and exactly those two backups, and one of them is the first
// task file.
void expectTwoBackups(const TempDir& d, const std::vector<RunResult>& runs) {
    ASSERT_EQ(runs.size(), 2u);
    std::vector<std::string> names;
    for (const RunResult& r : runs) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        names.push_back(reportedBackup(r.out));
        EXPECT_NE(names.back(), "") << r.out;
    }
    EXPECT_NE(names[0], names[1]);
    std::vector<std::string> expected = {"m.kr", "m.xyz", "t.krx", names[0], names[1]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(krtest::listDir(d / "w"), expected);
    EXPECT_EQ(contentOr(d / "w/m.kr", "(none)"), kTemplate);
    const std::string first = contentOr(d / ("w/" + names[0]), "(none)");
    const std::string second = contentOr(d / ("w/" + names[1]), "(none)");
    EXPECT_TRUE(first == kOriginal || second == kOriginal) << first << "|" << second;
    for (const std::string& b : {first, second}) EXPECT_TRUE(b == kOriginal || b == kTemplate) << b;
}

TEST(KrxSideBySide, TwoRunsInOneDirectoryKeepTheFirstTaskFileAndABackupEach) {
    const int rounds = krtest::underWine() ? 10 : 50;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        TempDir d;
        setUpKrxDir(d);
        std::map<std::string, std::string> env = krxEnv(d.path());
        const std::vector<std::string> cmd = programCommand(krtest::krxPath(), env, {"t.krx", "--no-run"});
        expectTwoBackups(d, together({cmd, cmd}, d / "w", env));
        if (::testing::Test::HasFailure()) return;
    }
}

// Both runs stopped for a while at their first step that names the backup,
// so that each has looked for a free name before either has taken one.
TEST(KrxSideBySide, BothHeldBeforeTakingTheBackupNameStillKeepTwoBackups) {
    KR_SKIP_UNDER_WINE("strace holds Linux system calls");
    if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here (no ptrace)";
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        TempDir d;
        setUpKrxDir(d);
        std::map<std::string, std::string> env = krxEnv(d.path());
        const std::vector<std::string> hold = {
            "strace", "-f", "-qq", "-o", "/dev/null",
            "-e", "inject=link,linkat,rename,renameat,renameat2:delay_enter=300000:when=1"};
        const std::vector<std::string> cmd =
            programCommand(krtest::krxPath(), env, {"t.krx", "--no-run"}, hold);
        expectTwoBackups(d, together({cmd, cmd}, d / "w", env));
        if (::testing::Test::HasFailure()) return;
    }
}

// krx killed at one chosen call, or refused every hard link: the task file
// is there, old or new and whole, and the first task file is under one of
// its names.
TEST(KrxKilled, BetweenItsStepsNeverLosesTheTaskFile) {
    KR_SKIP_UNDER_WINE("strace tampers with Linux system calls");
    if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here (no ptrace)";
    struct Case {
        const char* name;
        const char* inject;
    };
    const Case cases[] = {
        {"killed at the first link", "inject=link,linkat:signal=KILL:when=1"},
        {"killed at the first rename", "inject=rename,renameat,renameat2:signal=KILL:when=1"},
        {"killed at the second rename", "inject=rename,renameat,renameat2:signal=KILL:when=2"},
        // The old file is then moved to its backup name, as it always was.
        {"no hard links", "inject=link,linkat:error=EPERM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        setUpKrxDir(d);
        RunOptions o;
        o.args = {"t.krx", "--no-run"};
        o.cwd = d / "w";
        o.env = krxEnv(d.path());
        o.prefix = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", c.inject};
        const RunResult r = krtest::runKrx(o);
        const std::string now = contentOr(d / "w/m.kr", "(no task file)");
        EXPECT_TRUE(now == kOriginal || now == kTemplate) << now;
        bool kept = now == kOriginal;
        for (const std::string& e : krtest::listDir(d / "w"))
            if (e.rfind("m.kr.bak", 0) == 0) kept = kept || contentOr(d / ("w/" + e), "") == kOriginal;
        EXPECT_TRUE(kept) << "the first task file is gone";
        if (!r.signaled && r.status < 128) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(now, kTemplate);
            const std::string backup = reportedBackup(krtest::consoleText(r.out));
            EXPECT_EQ(contentOr(d / ("w/" + backup), "(none)"), kOriginal) << r.out;
        }
    }
}

// ---- krdesk -v, two at once ----

const std::string kVariables = "name: dft\nvariables:\n  func: B3LYP\n  bset: 6-31G(d)\n";

// A task file large enough that a rewrite takes a while.
std::string taskText() {
    std::string s = "$opt\n  %keywords \"[func]/[bset] [inputname]\"\n  %coords\n";
    for (int i = 0; i < 6000; ++i) s += "    C  " + std::to_string(i) + ".000000  0.000000  0.000000\n";
    s += "\n$freq\n  %keywords \"[func] freq\"\n  %process\n    done\n";
    return s;
}

enum class Shape { Plain, HardLink, OtherUsersFile };

TEST(DefineSideBySide, TwoRewritesOfOneTaskFileLeaveOneAfterTheOther) {
    struct Case {
        const char* name;
        Shape shape;
    };
    const Case cases[] = {
        {"plain file (renamed over)", Shape::Plain},
        {"second hard link (written in place)", Shape::HardLink},
        {"another user's shared file (written in place)", Shape::OtherUsersFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> prefix;
        if (c.shape == Shape::OtherUsersFile) {
            if (krtest::underWine()) continue;  // no second user for Wine's prefix
            const auto p = krtest::unprivilegedPrefix();
            if (!p || p->empty()) continue;  // needs root to be another user
            prefix = *p;
        }
        TempDir d;
        if (c.shape == Shape::OtherUsersFile) d.openToAll();
        krtest::writeFile(d / "tpl/dft.yaml", kVariables);
        std::map<std::string, std::string> env = {
            {"HOME", d.path()}, {"USERPROFILE", d.path()}, {"KELVRUN_TEMPLATE_PATH", "tpl"}};
        if (c.shape == Shape::OtherUsersFile) {
            ::chmod((d / "tpl").c_str(), 0755);
            ::chmod((d / "tpl/dft.yaml").c_str(), 0644);
        }

        // One run after the other, as the result of two at once must be.
        krtest::writeFile(d / "once.kr", taskText());
        RunOptions o;
        o.args = {"-v", "once.kr", "dft"};
        o.cwd = d.path();
        o.env = env;
        for (int i = 0; i < 2; ++i) ASSERT_EQ(krtest::runKrdesk(o).status, 0);
        const std::string expected = krtest::readFile(d / "once.kr");

        const std::string success = "已为文件 task.kr 生成 define 部分（使用变量模板: dft）\n";
        const int rounds = krtest::underWine() ? 6 : 50;
        std::map<std::string, std::string> runEnv = env;
        const std::vector<std::string> cmd =
            programCommand(krtest::krdeskPath(), runEnv, {"-v", "task.kr", "dft"}, prefix);
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(round);
            ::unlink((d / "task.kr").c_str());
            ::unlink((d / "other.kr").c_str());
            krtest::writeFile(d / "task.kr", taskText());
            if (c.shape == Shape::HardLink) {
                ASSERT_EQ(::link((d / "task.kr").c_str(), (d / "other.kr").c_str()), 0);
            }
            if (c.shape == Shape::OtherUsersFile) ::chmod((d / "task.kr").c_str(), 0666);
            const std::vector<RunResult> runs = together({cmd, cmd}, d.path(), runEnv);
            for (const RunResult& r : runs) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.out, success);
                EXPECT_EQ(r.err, "");
            }
            const std::string now = krtest::readFile(d / "task.kr");
            EXPECT_TRUE(now == expected) << "a mixture or a lost rewrite, " << now.size() << " bytes, ends with: "
                                         << now.substr(now.size() > 60 ? now.size() - 60 : 0);
            if (c.shape == Shape::HardLink) {
                EXPECT_EQ(krtest::readFile(d / "other.kr"), now);
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
