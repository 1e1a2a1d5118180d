// krdesk -b cut short or run twice at once: every molecule directory ends up
// complete, and what a killed run leaves never counts as a molecule.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/ConsoleText.h"
#include "support/ProcessRunner.h"
#include "support/RunCopy.h"
#include "support/TestFs.h"

using krtest::RunResult;
using krtest::TempDir;

namespace {

const char* const kTask = "$opt\n  %source\n    g16\n";

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
    return n;
}

std::string molecule(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "m%03d", i);
    return name;
}

// The lines of `text` that are not the given kind of line.
std::vector<std::string> linesOtherThan(const std::string& text, const std::string& prefix) {
    std::vector<std::string> other;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.rfind(prefix, 0) != 0) other.push_back(line);
        start = end + 1;
    }
    return other;
}

class BatchRuns : public ::testing::Test {
protected:
    void SetUp() override {
        krtest::makeDirs(work);
        krtest::writeFile(work + "/opt.kr", kTask);
        krtest::writeFile(home.path() + "/scripts/noop.sh", "");
    }

    void molecules(int n) {
        for (int i = 1; i <= n; ++i) krtest::writeFile(work + "/" + molecule(i) + ".xyz", "geometry of " + molecule(i));
        total = n;
    }

    krtest::RunOptions options(const std::vector<std::string>& args, const std::string& cwd,
                               const std::string& input) const {
        krtest::RunOptions o;
        o.args = args;
        o.cwd = cwd;
        o.input = input;
        o.env = {{"HOME", home.path()},
                 {"USERPROFILE", home.path()},
                 {"KELVRUN_TEMPLATE_PATH", home.path()},
                 {"KELVRUN_SCRIPTS_PATH", krtest::hostPath(home.path() + "/scripts")}};
        o.timeoutSeconds = 240;
        return o;
    }

    RunResult batch(const std::vector<std::string>& prefix = {}) const {
        krtest::RunOptions o = options({"-b"}, work, "p\n");
        o.prefix = prefix;
        // A sanitized build's leak check cannot run under a tracer.
        if (!prefix.empty()) o.env["ASAN_OPTIONS"] = "detect_leaks=0";
        return krtest::runKrdeskText(o);
    }

    // How many molecules the project's two finders count: the one of --exec
    // (and collect) and the one of -u.
    std::pair<std::string, std::string> counted() const {
        const RunResult exec =
            krtest::runKrdeskText(options({"p/p.projkr", "-n", "opt", "--exec", "true", "--dry-run"}, work, ""));
        const RunResult update = krtest::runKrdeskText(options({"-u"}, project, "1\n2\ntrue\n"));
        const auto summary = [](const std::string& out, const std::string& start) {
            const std::size_t at = out.rfind(start);
            return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
        };
        return {summary(exec.out + exec.err, "Successfully executed "),
                summary(update.out + update.err, "Successfully executed ")};
    }

    std::pair<std::string, std::string> countedAs(int n) const {
        const std::string of = "0/" + std::to_string(n);
        return {"Successfully executed " + of + " blocks.", "Successfully executed " + of + " tasks."};
    }

    // Every molecule has its geometry copy and its task file; the project holds
    // nothing else but what `extra` names.
    void expectComplete(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> want{"p.projkr"};
        for (int i = 1; i <= total; ++i) want.push_back(molecule(i));
        want.insert(want.end(), extra.begin(), extra.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(krtest::listDir(project), want);
        for (int i = 1; i <= total; ++i) {
            const std::string m = molecule(i);
            SCOPED_TRACE(m);
            const std::string dir = project + "/" + m;
            EXPECT_EQ(krtest::readFile(dir + "/" + m + ".xyz"), "geometry of " + m);
            if (krtest::underWine()) {
                EXPECT_EQ(krtest::listDir(dir), std::vector<std::string>{m + ".xyz"}) << "Wine makes no links";
            } else {
                ASSERT_TRUE(krtest::isSymlink(dir + "/" + m + ".kr"));
                EXPECT_EQ(krtest::readSymlink(dir + "/" + m + ".kr"), "../p.projkr");
                EXPECT_EQ(krtest::readFile(dir + "/" + m + ".kr"), kTask);
            }
        }
    }

    // The staging names a killed run left in the project.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> left;
        for (const std::string& name : krtest::listDir(project))
            if (name.rfind(".krtmp-", 0) == 0) left.push_back(name);
        return left;
    }

    TempDir home;
    TempDir t;
    std::string work = t / "mols";
    std::string project = work + "/p";
    int total = 0;
};

// strace, where it may trace and inject here; "" or why not.
std::string straceProblem() {
    krtest::RunOptions o;
    o.args = {"-f", "-qq", "-o", "/dev/null", "-e", "trace=getppid", "-e", "inject=getppid:error=ENOSYS", "true"};
    try {
        const RunResult r = krtest::run("strace", o);
        if (r.status != 0) return "strace cannot trace here: " + r.err;
    } catch (const std::exception& e) {
        return std::string("no strace: ") + e.what();
    }
    return "";
}

}  // namespace

TEST_F(BatchRuns, KilledAtAChosenCallThenRunAgainGivesACompleteProject) {
    KR_SKIP_UNDER_WINE("the Windows build makes no links there, and strace would count Wine's own calls");
    const std::string problem = straceProblem();
    if (!problem.empty()) GTEST_SKIP() << problem;

    // Calls of the build of one molecule directory, each somewhere in the
    // loop over the 20 molecules.
    const struct {
        const char* call;
        const char* when;
    } cases[] = {{"symlink", "5"}, {"renameat2", "6"}, {"mkdir", "11"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        std::filesystem::remove_all(project);
        molecules(20);

        const RunResult killed = batch({"strace", "-f", "-qq", "-o", "/dev/null", "-e", std::string("trace=") + c.call,
                                        "-e", std::string("inject=") + c.call + ":signal=KILL:when=" + c.when});
        ASSERT_EQ(killed.status, 128 + 9) << killed.out << killed.err;
        ASSERT_EQ(killed.out.find("项目创建完成"), std::string::npos) << killed.out;
        // What the killed run put under a molecule's name is whole, and
        // nothing else counts as a molecule.
        int made = 0;
        for (int i = 1; i <= total; ++i) {
            const std::string dir = project + "/" + molecule(i);
            if (!krtest::exists(dir)) continue;
            ++made;
            EXPECT_TRUE(krtest::isSymlink(dir + "/" + molecule(i) + ".kr")) << dir << " is not complete";
        }
        ASSERT_GT(made, 0);
        ASSERT_LT(made, total);
        EXPECT_EQ(counted(), countedAs(made));
        const std::vector<std::string> left = leftovers();

        const RunResult again = batch();
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.err, "");
        EXPECT_EQ(count(again.out, "已创建任务："), static_cast<std::size_t>(total - made)) << again.out;
        EXPECT_EQ(count(again.out, "警告：目录已存在 "), static_cast<std::size_t>(made)) << again.out;
        EXPECT_NE(again.out.find("\n项目创建完成！\n"), std::string::npos) << again.out;
        expectComplete(left);
        EXPECT_EQ(counted(), countedAs(total));
    }
}

TEST_F(BatchRuns, MoleculeDirectoryWithoutItsTaskFileIsCompleted) {
    molecules(6);
    krtest::writeFile(work + "/results.xyz", "geometry of results");
    krtest::writeFile(project + "/p.projkr", kTask);
    // As earlier interrupted runs left them: the geometry copy alone, an
    // empty directory, the temporary file of a geometry copy cut short.
    krtest::writeFile(project + "/m001/m001.xyz", "geometry of m001");
    krtest::makeDirs(project + "/m002");
    krtest::writeFile(project + "/m003/.krtmp-99999-1", "geometry of");
    // Not left so by a run: complete with a task file of its own, a task
    // file of another name, the user's own file, a file, collect's results.
    krtest::writeFile(project + "/m004/m004.xyz", "geometry of m004");
    krtest::writeFile(project + "/m004/m004.kr", "own task file");
    krtest::writeFile(project + "/m005/m005.xyz", "kept geometry");
    krtest::writeFile(project + "/m005/other.kr", "other task file");
    krtest::writeFile(project + "/m006/notes.txt", "notes");
    krtest::writeFile(project + "/results/energy_m001", "-76.4");
    // Its stem "." names the project directory itself.
    krtest::writeFile(work + "/..xyz", "not a molecule");
    std::map<std::string, std::vector<std::string>> untouched;
    for (const std::string m : {"m004", "m005", "m006", "results"}) untouched[m] = krtest::listDir(project + "/" + m);

    const RunResult r = batch();
    EXPECT_EQ(r.status, 0);
    for (const std::string m : {".", "m004", "m005", "m006", "results"}) {
        EXPECT_NE(r.out.find(krtest::written("警告：目录已存在 .\\p\\") + m + "\n"), std::string::npos) << r.out;
    }
    if (krtest::underWine()) {
        EXPECT_EQ(count(r.err, "错误：创建符号链接失败: "), 3u) << r.err;
        EXPECT_EQ(linesOtherThan(r.err, "错误：创建符号链接失败: "), std::vector<std::string>{}) << r.err;
    } else {
        EXPECT_EQ(r.err, "");
    }
    for (const std::string m : {"m001", "m002", "m003"}) {
        SCOPED_TRACE(m);
        EXPECT_EQ(krtest::readFile(project + "/" + m + "/" + m + ".xyz"), "geometry of " + m);
        if (!krtest::underWine()) {
            EXPECT_NE(r.out.find("已创建任务：" + m + " (符号链接到.projkr)\n"), std::string::npos) << r.out;
            EXPECT_EQ(krtest::readSymlink(project + "/" + m + "/" + m + ".kr"), "../p.projkr");
            EXPECT_EQ(krtest::readFile(project + "/" + m + "/" + m + ".kr"), kTask);
        }
    }
    for (const auto& [m, names] : untouched) EXPECT_EQ(krtest::listDir(project + "/" + m), names) << m;
    EXPECT_EQ(krtest::readFile(project + "/m004/m004.kr"), "own task file");
    EXPECT_EQ(krtest::readFile(project + "/m005/m005.xyz"), "kept geometry");
    EXPECT_EQ(krtest::listDir(project),
              (std::vector<std::string>{"m001", "m002", "m003", "m004", "m005", "m006", "p.projkr", "results"}));
}

TEST_F(BatchRuns, TwoRunsOfOneNameAtOncePrintNoErrorAndLeaveEveryMoleculeComplete) {
    molecules(krtest::underWine() ? 60 : 200);
    // As here, and on Linux also as on a file system whose renames cannot
    // refuse a taken name themselves.
    std::vector<std::vector<std::string>> wrappers{{}};
    if (!krtest::underWine() && straceProblem().empty())
        wrappers.push_back({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=renameat2:error=EINVAL"});
    for (const std::vector<std::string>& wrapper : wrappers) {
        SCOPED_TRACE(wrapper.empty() ? "renameat2" : "without renameat2");
        std::filesystem::remove_all(project);
        // Both wait at a gate and go through it together.
        const std::string gate = home.path() + "/gate";
        std::filesystem::remove(gate);
        for (const std::string& name : krtest::listDir(home.path()))
            if (name.rfind("gate.ready.", 0) == 0) std::filesystem::remove(home.path() + "/" + name);
        std::vector<std::string> atGate{
            "/bin/sh", "-c", "touch \"$0.ready.$$\"; until [ -e \"$0\" ]; do sleep 0.001; done; exec \"$@\"", gate};
        atGate.insert(atGate.end(), wrapper.begin(), wrapper.end());
        RunResult first, second;
        std::thread one([&] { first = batch(atGate); });
        std::thread two([&] { second = batch(atGate); });
        for (int waited = 0; waited < 3000; ++waited) {
            std::size_t ready = 0;
            for (const std::string& name : krtest::listDir(home.path())) ready += name.rfind("gate.ready.", 0) == 0;
            if (ready == 2) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        krtest::writeFile(gate, "");
        one.join();
        two.join();

        for (const RunResult* r : {&first, &second}) {
            EXPECT_EQ(r->status, 0);
            EXPECT_NE(r->out.find("\n项目创建完成！\n"), std::string::npos) << r->out << r->err;
            // Links cannot be made under Wine; nothing else may fail.
            EXPECT_EQ(linesOtherThan(r->err, "错误：创建符号链接失败: "), std::vector<std::string>{}) << r->err;
        }
        const std::string both = first.out + second.out;
        EXPECT_EQ(count(both, "已创建项目模板文件: p.projkr\n"), 1u) << both;
        EXPECT_EQ(count(both, "项目模板文件已存在: p.projkr\n"), 1u) << both;
        if (!krtest::underWine()) {
            // Each molecule is made by one run and found by the other.
            EXPECT_EQ(count(both, "已创建任务："), static_cast<std::size_t>(total));
            EXPECT_EQ(count(both, "警告：目录已存在 "), static_cast<std::size_t>(total));
        }
        expectComplete();
        EXPECT_EQ(krtest::readFile(project + "/p.projkr"), kTask);
    }
}
