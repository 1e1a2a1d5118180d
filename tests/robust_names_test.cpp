// Hostile names: geometry files, molecules, blocks, scripts and directories
// whose names hold shell syntax, quotes, blanks, leading dashes, line feeds
// or invalid UTF-8, driven through -b, -u, the ProjKR exec and collect and
// krx. Nothing may run that the user did not type (no file "pwned" appears
// anywhere) and nothing may crash.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/ProcessRunner.h"
#include "support/TestFs.h"

using krtest::RunResult;
using krtest::TempDir;
namespace fs = std::filesystem;

namespace {

// Valid as a file name on Linux (no "/" and no NUL byte).
const std::vector<std::string> kNames = {
    "$(touch pwned)", "`touch pwned`", "a;touch pwned", "b&touch pwned&", "c|touch pwned",
    "q'\"x",          "two  words",    "-rf",           "--help",
};
// (Names holding a backslash, which Windows archives leave on Linux, have
// tests of their own below.)
// Names that cannot be typed as one answer line or are no UTF-8.
const std::string kNewline = "nl\n$(touch pwned)";
const std::string kInvalid = "\xff\xfe$(touch pwned)";

// Every entry named like the file the injected commands would make, below
// `root` (permission errors are passed over).
std::vector<std::string> pwnedFiles(const std::string& root) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == "pwned") found.push_back(it->path().string());
    }
    return found;
}

void expectSane(const RunResult& r, const std::string& what) {
    EXPECT_FALSE(r.signaled) << what << "\n" << r.err;
    EXPECT_LT(r.status, 128) << what << "\n" << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << what << "\n" << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << what << "\n" << r.err;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class HostileNames : public ::testing::Test {
protected:
    void SetUp() override {
        KR_SKIP_UNDER_WINE("bash, the POSIX stand-in engine and names Windows forbids");
        krtest::makeDirs(home);
    }
    void TearDown() override {
        if (krtest::underWine()) return;
        EXPECT_EQ(pwnedFiles(t.path()), std::vector<std::string>{});
    }
    krtest::RunOptions base(const std::string& cwd) const {
        krtest::RunOptions o;
        o.cwd = cwd;
        o.env = {{"HOME", home},
                 {"USERPROFILE", home},
                 {"KELVRUN_TEMPLATE_PATH", home + "/tpl"},
                 {"KELVRUN_SCRIPTS_PATH", scripts},
                 {"KR_ARGS_LOG", argsLog},
                 {"PATH", krtest::sourceDir() + "/fakes:/usr/local/bin:/usr/bin:/bin"}};
        return o;
    }
    RunResult krdesk(const std::string& cwd, const std::vector<std::string>& args, const std::string& input = "") {
        krtest::RunOptions o = base(cwd);
        o.args = args;
        o.input = input;
        return krtest::runKrdesk(o);
    }
    // The .projkr text: one block per hostile name (and the invalid one).
    static std::string projkrText() {
        std::string s = "$opt\n  %process\n    echo\n";
        for (const std::string& n : kNames) s += "$" + n + "\n  %keywords\n    k\n";
        s += "$" + kInvalid + "\n";
        return s;
    }
    // A work directory with geometry files of every name and one task file,
    // turned into a project by -b; returns the project directory.
    std::string makeProject() {
        const std::string work = t / "w $(touch pwned);`touch pwned`";
        for (const std::string& n : kNames) krtest::writeFile(work + "/" + n + ".xyz", "1\n\nH 0 0 0\n");
        krtest::writeFile(work + "/" + kNewline + ".xyz", "1\n\nH 0 0 0\n");
        krtest::writeFile(work + "/$(touch pwned).kr", projkrText());
        const std::string name = "p $(touch pwned)";
        RunResult r = krdesk(work, {"-b"}, name + "\n");
        expectSane(r, "-b");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::string proj = work + "/" + name;
        EXPECT_EQ(krtest::readFile(proj + "/" + name + ".projkr"), projkrText());
        for (const std::string& n : kNames) {
            EXPECT_TRUE(krtest::exists(proj + "/" + n + "/" + n + ".xyz")) << n << "\n" << r.out << r.err;
            EXPECT_TRUE(krtest::isSymlink(proj + "/" + n + "/" + n + ".kr")) << n;
        }
        EXPECT_TRUE(krtest::exists(proj + "/" + kNewline + "/" + kNewline + ".xyz")) << r.out << r.err;
        return proj;
    }

    TempDir t;
    std::string home = t / "home";
    std::string scripts = t / "scripts";
    std::string argsLog = t / "args.log";
};

}  // namespace

TEST_F(HostileNames, BatchThenUpdateRedoRunsOnlyTheEngineAndComd) {
    const std::string proj = makeProject();
    const std::string engineLog = t / "engine.log";
    const std::string comdLog = t / "comd.log";
    krtest::RunOptions o = base(proj);
    o.args = {"-u"};
    std::string all;
    for (std::size_t i = 1; i <= kNames.size() + 2; ++i) all += std::to_string(i) + " ";
    o.input = all + "\n1\ny\n";
    o.env["KELVRUN_FAKE_LOG"] = engineLog;
    o.env["KELVRUN_FAKE_COMD_LOG"] = comdLog;
    RunResult r = krtest::runKrdesk(o);
    expectSane(r, "-u redo");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The engine got the project directory as one argument, unchanged.
    EXPECT_EQ(krtest::readFile(engineLog), "cwd=" + proj + " arg=[" + proj + "]\n");
    EXPECT_TRUE(contains(r.out, "kelvrun completed.")) << r.out << r.err;
    // Each generated comd ran once in its own block directory.
    const std::string comds = krtest::readFile(comdLog);
    for (const std::string& m : kNames) {
        for (const std::string& b : kNames) {
            EXPECT_TRUE(contains(comds, m + "/" + b + "\n")) << m << " / " << b;
        }
    }
}

TEST_F(HostileNames, UpdateScriptsGetNamesAsSingleWords) {
    const std::string proj = makeProject();
    // Block directories for the scripts to run in.
    for (const std::string& m : kNames)
        for (const std::string& b : kNames) krtest::makeDirs(proj + "/" + m + "/" + b);
    const std::vector<std::string> scriptNames = {"$(touch pwned).sh", "-rf;touch pwned.sh", "q'\"` x.sh"};
    for (const std::string& s : scriptNames)
        krtest::writeFile(scripts + "/" + s, "printf '[%s]' \"$@\" >> \"$KR_ARGS_LOG\"; echo >> \"$KR_ARGS_LOG\"\n");
    krtest::RunOptions o = base(proj);
    o.args = {"-u"};
    std::string all;
    for (std::size_t i = 1; i <= kNames.size() + 2; ++i) all += std::to_string(i) + ",";
    o.input = all + "\n2\nbash [1] [taskname] [inputname] && bash [2] \"[taskname]\" && bash [3] x\n";
    RunResult r = krtest::runKrdesk(o);
    expectSane(r, "-u scripts");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string log = krtest::readFile(argsLog);
    for (const std::string& m : kNames) {
        for (const std::string& b : kNames) {
            EXPECT_TRUE(contains(log, "[" + b + "][" + b + "_" + m + "]\n")) << m << " / " << b << "\n" << log;
            EXPECT_TRUE(contains(log, "[" + b + "]\n")) << b;
        }
    }
    EXPECT_TRUE(contains(log, "[x]\n"));
}

TEST_F(HostileNames, ProjkrExecAndCollectInEveryBlockDirectory) {
    const std::string proj = makeProject();
    const std::string projkr = proj + "/p $(touch pwned).projkr";
    for (const std::string& m : kNames) {
        for (const std::string& b : kNames) {
            krtest::writeFile(proj + "/" + m + "/" + b + "/" + b + ".out", m + "|" + b);
            krtest::makeDirs(proj + "/" + m + "/" + b + "/" + m + ".d");
            krtest::writeFile(proj + "/" + m + "/" + b + "/" + m + ".d/in", "d");
        }
    }
    const std::string execLog = t / "exec.log";
    for (const std::string& b : kNames) {
        SCOPED_TRACE(b);
        RunResult dry = krdesk(t.path(), {projkr, "-n", b, "--exec", "pwd >> '" + execLog + "'", "--dry-run"});
        expectSane(dry, "exec dry run");
        RunResult ex = krdesk(t.path(), {projkr, "-n", b, "--exec", "pwd >> '" + execLog + "'"});
        expectSane(ex, "exec");
        RunResult col = krdesk(t.path(), {projkr, "-n", b, "--collect", "*.out *.d"});
        expectSane(col, "collect");
        EXPECT_EQ(col.status, 0) << col.out << col.err;
        if (b == "--help") continue;  // a --help word anywhere asks for the usage
        for (const std::string& m : kNames) {
            EXPECT_TRUE(krtest::exists(proj + "/results/" + b + "_" + m + ".out")) << m << "\n" << col.out;
            EXPECT_TRUE(krtest::exists(proj + "/results/" + m + ".d_" + m + "/in")) << m << "\n" << col.out << col.err;
        }
    }
    // Every block directory of every molecule was visited once by exec.
    const std::string visited = krtest::readFile(execLog);
    for (const std::string& m : kNames)
        for (const std::string& b : kNames)
            if (b != "--help") {
                EXPECT_TRUE(contains(visited, proj + "/" + m + "/" + b + "\n")) << m << " / " << b;
            }
}

TEST_F(HostileNames, KrxWritesNamesAndAnswersAsDataAndStartsTheRunnerDirectly) {
    const std::string work = t / "k $(touch pwned);`touch pwned`|x";
    const std::string tmpl = work + "/$(touch pwned).krx";
    krtest::writeFile(tmpl, "$opt\n  %keywords\n    [a;touch pwned] [`touch pwned`] [$(touch pwned)]\n");
    krtest::writeFile(work + "/-rf.xyz", "1\n\nH 0 0 0\n");
    const std::string runner = work + "/run $(touch pwned);x.sh";
    krtest::writeFile(runner, "printf '[%s]' \"$@\" > runner.args\n");
    for (const bool executable : {false, true}) {
        SCOPED_TRACE(executable ? "executable runner" : "runner through sh");
        if (executable) krtest::makeExecutable(runner);
        krtest::RunOptions o = base(work);
        o.args = {tmpl, "--runbat", runner};
        o.input = "$(touch pwned)\n`touch pwned`\n;touch pwned\n";
        RunResult r = krtest::runKrx(o);
        expectSane(r, "krx");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(krtest::readFile(work + "/runner.args"), "[-p][" + work + "]");
        const std::string kr = krtest::readFile(work + "/-rf.kr");
        EXPECT_TRUE(contains(kr, "\n  $(touch pwned): $(touch pwned)\n")) << kr;
        EXPECT_TRUE(contains(kr, "\n  `touch pwned`: \"`touch pwned`\"\n")) << kr;
        EXPECT_TRUE(contains(kr, "\n  a;touch pwned: ;touch pwned\n")) << kr;
    }
    // The template's name itself may be the output's: "-rf" stays a name.
    krtest::RunOptions o = base(work);
    o.args = {"-rf.xyz", "--no-run"};
    RunResult r = krtest::runKrx(o);
    expectSane(r, "krx with a dash name");
}

TEST_F(HostileNames, NamesThatAreNoUtf8OrHoldLineFeedsFailAlone) {
    // A molecule whose name is no UTF-8, one with a line feed and a block of
    // each kind: every mode goes on past them without a crash.
    const std::string proj = makeProject();
    const std::string projkr = proj + "/p $(touch pwned).projkr";
    const std::string work = t / "w2";
    krtest::writeFile(work + "/" + kInvalid + ".xyz", "1\n\nH 0 0 0\n");
    krtest::writeFile(work + "/" + kNames[0] + ".xyz", "1\n\nH 0 0 0\n");
    krtest::writeFile(work + "/" + kInvalid + ".kr", projkrText());
    expectSane(krdesk(work, {"-b"}, "p\n"), "-b with a name that is no UTF-8");
    expectSane(krdesk(work, {"-b"}, kInvalid + "\n"), "-b into a project named so");
    krtest::makeDirs(proj + "/" + kInvalid + "/opt");
    krtest::makeDirs(proj + "/" + kNewline + "/opt");
    krtest::writeFile(proj + "/" + kNewline + "/opt/x.out", "x");
    expectSane(krdesk(t.path(), {projkr, "-n", "opt", "--exec", "true"}), "exec");
    expectSane(krdesk(t.path(), {projkr, "-n", "opt", "--collect", "*"}), "collect");
    EXPECT_TRUE(krtest::exists(proj + "/results/x_" + kNewline + ".out"));
    expectSane(krdesk(t.path(), {projkr, "-n", kInvalid, "--exec", "true"}), "exec of an invalid block");
    expectSane(krdesk(proj, {"-u"}, "1 12\n1\ny\n"), "-u");
    expectSane(krdesk(proj, {"-r"}), "-r");
}

// ---- Names with a backslash on Linux ----
// A "\" that the file system gave in a name is a character of that name. Each
// case has a decoy where reading it as a separator would lead, and every
// entry outside what the run may change stays byte for byte.

namespace {

// Type, bytes or link text of every entry below `root`, by relative path.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        const fs::path& p = it->path();
        const std::string rel = fs::relative(p, root).string();
        const fs::file_status st = fs::symlink_status(p);
        if (fs::is_symlink(st)) {
            out[rel] = "link " + fs::read_symlink(p).string();
        } else if (fs::is_directory(st)) {
            out[rel] = "dir";
        } else {
            out[rel] = "file " + krtest::readFile(p.string());
        }
    }
    return out;
}

// `after` without the entries at or below the relative paths `changed`.
std::map<std::string, std::string> outside(std::map<std::string, std::string> after,
                                           const std::vector<std::string>& changed) {
    for (auto it = after.begin(); it != after.end();) {
        bool inside = false;
        for (const std::string& c : changed) {
            inside = inside || it->first == c || it->first.rfind(c + "/", 0) == 0;
        }
        it = inside ? after.erase(it) : std::next(it);
    }
    return after;
}

class BackslashNames : public HostileNames {
protected:
    void SetUp() override {
        HostileNames::SetUp();
        krtest::makeDirs(home + "/tpl");
    }
};

}  // namespace

TEST_F(BackslashNames, CollectAndExecStayInTheirDirectories) {
    // t/a/b/proj; its molecule "x\..\..\..\evil" read as a path is t/a/evil.
    const std::string proj = t / "a/b/proj";
    const std::string evil = proj + "/x\\..\\..\\..\\evil";
    krtest::makeDirs(proj + "/x");
    krtest::writeFile(proj + "/P.projkr", "$opt\n");
    krtest::writeFile(proj + "/notes.txt", "the project's own notes");
    krtest::writeFile(proj + "/userdata/u", "the project's own data");
    krtest::writeFile(proj + "/m1/m1.kr", "");
    krtest::writeFile(proj + "/m1/opt/..\\..\\notes.txt", "collected notes");
    krtest::writeFile(proj + "/m1/opt/..\\..\\userdata/f", "collected data");
    krtest::writeFile(proj + "/m1/opt/sub/..\\..\\..\\deep.txt", "not matched by sub/*/*/*/*");
    krtest::writeFile(proj + "/deep.txt", "the project's own deep.txt");
    krtest::writeFile(t / "a/b/notes_m1.txt", "a user's file beside the project");
    krtest::writeFile(t / "a/b/userdata_m1/keep", "a user's directory beside the project");
    krtest::writeFile(evil + "/x.kr", "");
    krtest::writeFile(evil + "/opt/r.out", "inner result");
    krtest::writeFile(t / "a/evil/x.kr", "");
    krtest::writeFile(t / "a/evil/opt/r.out", "decoy result");
    const std::map<std::string, std::string> before = snapshot(t.path());

    RunResult col = krdesk(proj, {"P.projkr", "-n", "opt", "--collect", "* sub/*/*/*/*"});
    expectSane(col, "collect");
    EXPECT_EQ(col.status, 0) << col.out << col.err;
    EXPECT_EQ(col.err, "");
    EXPECT_TRUE(contains(col.out, "[copy] " + proj + "/m1/opt/..\\..\\notes.txt -> " + proj +
                                      "/results/..\\..\\notes_m1.txt\n"))
        << col.out;
    EXPECT_EQ(krtest::readFile(proj + "/results/..\\..\\notes_m1.txt"), "collected notes");
    EXPECT_EQ(krtest::readFile(proj + "/results/..\\..\\userdata_m1/f"), "collected data");
    EXPECT_FALSE(krtest::exists(proj + "/results/deep_m1.txt"));
    EXPECT_EQ(krtest::readFile(proj + "/results/r_x\\..\\..\\..\\evil.out"), "inner result");
    EXPECT_EQ(outside(snapshot(t.path()), {"a/b/proj/results"}), outside(before, {"a/b/proj/results"}));

    RunResult ex = krdesk(proj, {"P.projkr", "-n", "opt", "--exec", "pwd > where.txt"});
    expectSane(ex, "exec");
    EXPECT_EQ(ex.status, 0) << ex.out << ex.err;
    EXPECT_EQ(krtest::readFile(evil + "/opt/where.txt"), evil + "/opt\n");
    EXPECT_EQ(krtest::readFile(proj + "/m1/opt/where.txt"), proj + "/m1/opt\n");
    EXPECT_EQ(outside(snapshot(t.path()), {"a/b/proj/results", "a/b/proj/m1/opt/where.txt",
                                           "a/b/proj/x\\..\\..\\..\\evil/opt/where.txt"}), outside(before, {"a/b/proj/results", "a/b/proj/m1/opt/where.txt",
                                           "a/b/proj/x\\..\\..\\..\\evil/opt/where.txt"}));
}

TEST_F(BackslashNames, BatchCopiesTheFilesItListed) {
    // Working in t/w\x, beside t/w/x; "..\outside.xyz" read as a path is t/outside.xyz.
    const std::string work = t / "w\\x";
    krtest::writeFile(work + "/opt.kr", "$opt\n");
    krtest::writeFile(work + "/..\\outside.xyz", "INSIDE");
    krtest::writeFile(work + "/water.xyz", "WATER");
    krtest::writeFile(t / "w/x/other.kr", "$other\n");
    krtest::writeFile(t / "w/x/decoy.xyz", "DECOY");
    krtest::writeFile(t / "outside.xyz", "OUTSIDE");
    const std::map<std::string, std::string> before = snapshot(t.path());

    krtest::RunOptions o = base(work);
    o.args = {"-b"};
    o.input = "p\n";
    o.env["KELVRUN_TASK_PATH"] = ".";
    RunResult r = krtest::runKrdesk(o);
    expectSane(r, "-b");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << r.out;
    EXPECT_TRUE(contains(r.out, "\n使用kr文件: opt.kr\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "已创建任务：..\\outside (符号链接到.projkr)\n")) << r.out;
    EXPECT_EQ(krtest::readFile(work + "/p/p.projkr"), "$opt\n");
    EXPECT_EQ(krtest::readFile(work + "/p/..\\outside/..\\outside.xyz"), "INSIDE");
    EXPECT_EQ(krtest::readSymlink(work + "/p/..\\outside/..\\outside.kr"), "../p.projkr");
    EXPECT_EQ(krtest::readFile(work + "/p/water/water.xyz"), "WATER");
    EXPECT_EQ(outside(snapshot(t.path()), {"w\\x/p"}), outside(before, {"w\\x/p"}));
}

TEST_F(BackslashNames, UpdateAndRedoActOnTheDirectoriesTheyList) {
    // -u in an empty t/a\b beside the project t/a/b finds no project there.
    krtest::writeFile(t / "a/b/other.projkr", "$opt\n");
    krtest::writeFile(t / "a/b/mol/mol.kr", "$opt\n");
    krtest::writeFile(t / "a/b/mol/kr.status", "opt\n");
    krtest::makeDirs(t / "a\\b");
    // t/x/proj; its molecule "x\..\..\..\evil" read as a path is t/evil.
    // Its script "..\run.sh" read as a path is t/run.sh.
    const std::string proj = t / "x/proj";
    const std::string evil = proj + "/x\\..\\..\\..\\evil";
    krtest::writeFile(proj + "/p.projkr", "$opt\n");
    krtest::makeDirs(proj + "/x");
    krtest::writeFile(evil + "/e.kr", "$opt\n");
    krtest::writeFile(evil + "/kr.status", "opt\nfreq\n");
    krtest::writeFile(t / "evil/e.kr", "$opt\n");
    krtest::writeFile(t / "evil/kr.status", "opt\nfreq\n");
    krtest::writeFile(scripts + "/..\\run.sh", "echo inner > ran.txt\n");
    krtest::writeFile(t / "run.sh", "echo decoy > ran.txt\n");
    // -r in t/r\s, beside t/r/s.
    krtest::writeFile(t / "r\\s/..\\q/kr.status", "opt\n");
    krtest::writeFile(t / "r/s/kr.status", "opt\n");
    krtest::writeFile(t / "r/q/kr.status", "opt\n");
    const std::map<std::string, std::string> before = snapshot(t.path());

    RunResult none = krdesk(t / "a\\b", {"-u"}, "1\n1\n");
    expectSane(none, "-u beside a project");
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "No projkr file found in current directory\n");
    EXPECT_EQ(snapshot(t.path()), before);

    RunResult redo = krdesk(proj, {"-u"}, "1\n1\nn\n");
    expectSane(redo, "-u redo");
    EXPECT_TRUE(contains(redo.out, "Directory " + evil + " cleared.\n")) << redo.out << redo.err;
    EXPECT_EQ(krtest::readFile(evil + "/kr.status"), "freq\nopt\n");  // the engine's again

    RunResult scripted = krdesk(proj, {"-u"}, "1\n2\nsh [1] && pwd > where.txt\n");
    expectSane(scripted, "-u scripts");
    EXPECT_TRUE(contains(scripted.out, "\nSuccessfully executed 1/1 tasks.\n")) << scripted.out << scripted.err;
    EXPECT_EQ(krtest::readFile(evil + "/opt/ran.txt"), "inner\n");
    EXPECT_EQ(krtest::readFile(evil + "/opt/where.txt"), evil + "/opt\n");
    EXPECT_EQ(outside(snapshot(t.path()), {"x/proj"}), outside(before, {"x/proj"}));

    RunResult removed = krdesk(t / "r\\s", {"-r"});
    expectSane(removed, "-r");
    EXPECT_EQ(removed.out, "已删除: ./..\\q/kr.status\n\n共删除 1 个 kr.status 文件\n");
    EXPECT_FALSE(krtest::exists(t / "r\\s/..\\q/kr.status"));
    EXPECT_EQ(outside(snapshot(t.path()), {"x/proj", "r\\s/..\\q/kr.status"}), outside(before, {"x/proj", "r\\s/..\\q/kr.status"}));
}
