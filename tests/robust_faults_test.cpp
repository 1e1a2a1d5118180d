// Every operation that replaces a user's file, run with writes that fail part
// way (a file-size cap, as a full disk would) and in directories the user may
// not write: the old file stays byte for byte, the failure is reported, and no
// temporary file is left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/ProcessRunner.h"
#include "support/SmallDisk.h"
#include "support/TestFs.h"

using krtest::RunResult;
using krtest::TempDir;

namespace {

// Writes beyond 1 KiB fail with EFBIG (SIGXFSZ ignored, so the write returns
// an error instead of killing the program). Ignored signals survive exec, so
// the children the programs start inherit both.
const std::vector<std::string> kSmallDisk = {"/bin/sh", "-c",
                                             "trap '' XFSZ; ulimit -f 2; exec \"$0\" \"$@\""};

// A text far above the cap.
std::string big(const std::string& line, int lines = 4000) {
    std::string s;
    for (int i = 0; i < lines; ++i) s += line;
    return s;
}

const std::string kOld = "old content, must survive\r\nsecond line\n";

// One operation under test: `setup` lays out the inputs below `root` and the
// old target; `run` starts the program with the wrapper given.
struct Operation {
    std::string name;
    std::string target;  // relative to root
    std::function<void(const std::string& root)> setup;
    std::function<RunResult(const std::string& root, const std::vector<std::string>& prefix)> run;
    // What the program says about the failed write (standard error unless
    // `onStdout`); empty: the operation reports nothing by design.
    std::string failure;
    bool onStdout = false;
    // New entries of the target's directory that belong to the operation
    // (files it writes besides the target, block directories of the engine).
    std::vector<std::string> alsoMade = {};
};

krtest::RunOptions options(const std::string& cwd, const std::string& home,
                           const std::vector<std::string>& prefix) {
    krtest::RunOptions o;
    o.cwd = cwd;
    o.prefix = prefix;
    o.env = {{"HOME", home},
             {"USERPROFILE", home},
             {"KELVRUN_TEMPLATE_PATH", home + "/tpl"},
             {"PATH", krtest::sourceDir() + "/fakes:/usr/local/bin:/usr/bin:/bin"}};
    return o;
}

std::vector<Operation> operations() {
    std::vector<Operation> ops;

    ops.push_back({"variable", "work/task.kr",
                   [](const std::string& r) {
                       krtest::writeFile(r + "/home/tpl/dft.yaml",
                                         "name: dft\nvariables:\n  func: B3LYP\n");
                       krtest::writeFile(r + "/work/task.kr", kOld + big("$opt [func] padding padding\n"));
                   },
                   [](const std::string& r, const std::vector<std::string>& p) {
                       auto o = options(r + "/work", r + "/home", p);
                       o.args = {"-v", "task.kr", "dft"};
                       return krtest::runKrdesk(o);
                   },
                   "错误: 无法写入文件 task.kr\n"});

    // A name near the longest a directory takes: the temporary name beside
    // it must still fit, or the write has nowhere safe to go.
    ops.push_back({"variable, long name", "work/" + std::string(243, 'n') + ".kr",
                   [](const std::string& r) {
                       krtest::writeFile(r + "/home/tpl/dft.yaml",
                                         "name: dft\nvariables:\n  func: B3LYP\n");
                       krtest::writeFile(r + "/work/" + std::string(243, 'n') + ".kr",
                                         kOld + big("$opt [func] padding padding\n"));
                   },
                   [](const std::string& r, const std::vector<std::string>& p) {
                       auto o = options(r + "/work", r + "/home", p);
                       o.args = {"-v", std::string(243, 'n') + ".kr", "dft"};
                       return krtest::runKrdesk(o);
                   },
                   "错误: 无法写入文件 " + std::string(243, 'n') + ".kr\n"});

    // A task file of a project is a link to the project template file: the
    // file behind it is the one replaced, and the link stays a link.
    ops.push_back({"variable through a link", "proj/p.projkr",
                   [](const std::string& r) {
                       krtest::writeFile(r + "/home/tpl/dft.yaml",
                                         "name: dft\nvariables:\n  func: B3LYP\n");
                       krtest::writeFile(r + "/proj/p.projkr", kOld + big("$opt [func] padding padding\n"));
                       krtest::makeDirs(r + "/proj/water");
                       ::symlink("../p.projkr", (r + "/proj/water/water.kr").c_str());
                   },
                   [](const std::string& r, const std::vector<std::string>& p) {
                       auto o = options(r + "/proj/water", r + "/home", p);
                       o.args = {"-v", "water.kr", "dft"};
                       RunResult result = krtest::runKrdesk(o);
                       EXPECT_TRUE(krtest::isSymlink(r + "/proj/water/water.kr"));
                       return result;
                   },
                   "错误: 无法写入文件 water.kr\n"});

    ops.push_back({"merge", "work/out.kr",
                   [](const std::string& r) {
                       krtest::writeFile(r + "/home/tpl/opt.kr", "$opt\n  %process\n" + big("    step\n"));
                       krtest::writeFile(r + "/work/out.kr", kOld);
                   },
                   [](const std::string& r, const std::vector<std::string>& p) {
                       auto o = options(r + "/work", r + "/home", p);
                       o.args = {"-m", "opt", "-o", "out.kr"};
                       return krtest::runKrdesk(o);
                   },
                   "错误: 无法写入输出文件 out.kr\n"});

    // A failed sample write is named; the old file must still survive.
    ops.push_back({"test mode", "work/test/test.kr",
                   [](const std::string& r) { krtest::writeFile(r + "/work/test/test.kr", kOld); },
                   [](const std::string& r, const std::vector<std::string>& p) {
                       auto o = options(r + "/work", r + "/home", p);
                       o.args = {"-t"};
                       return krtest::runKrdesk(o);
                   },
                   "错误: 无法写入文件 test/test.kr\n", false, {"test.xyz"}});

    ops.push_back({"selector", "work/out.kr",
                   [](const std::string& r) {
                       krtest::writeFile(r + "/home/tpl/sp.kr", "$sp\n  %process\n" + big("    step\n"));
                       krtest::writeFile(r + "/work/out.kr", kOld);
                   },
                   [](const std::string& r, const std::vector<std::string>& p) {
                       auto o = options(r + "/work", r + "/home", p);
                       o.args = {"-i"};
                       o.env["TERM"] = "xterm";
                       o.input = " \nout.kr\nq";
                       o.timeoutSeconds = 30;
                       return krtest::runKrdesk(o);
                   },
                   "\n错误: 无法写入文件 out.kr\n", true});

    // Pruning a completion record: a false result is passed over in silence,
    // so the sign of the failure is the missing "cleared" line.
    ops.push_back({"kr.status pruning", "proj/water/kr.status",
                   [](const std::string& r) {
                       krtest::writeFile(r + "/proj/p.projkr", "$opt\n$freq\n");
                       krtest::writeFile(r + "/proj/water/water.kr", "$opt\n$freq\n");
                       krtest::writeFile(r + "/proj/water/kr.status", "opt\n" + big("finished-block-name\n"));
                   },
                   [](const std::string& r, const std::vector<std::string>& p) {
                       auto o = options(r + "/proj", r + "/home", p);
                       o.args = {"-u"};
                       o.input = "1\n1\nn\n";
                       return krtest::runKrdesk(o);
                   },
                   "", false, {"freq"}});

    ops.push_back({"krx task file", "work/mol.kr",
                   [](const std::string& r) {
                       krtest::writeFile(r + "/work/t.krx", "$opt\n  %keywords\n    [func]\n" + big("    pad\n"));
                       krtest::writeFile(r + "/work/mol.xyz", "1\n\nH 0 0 0\n");
                       krtest::writeFile(r + "/work/mol.kr", kOld);
                   },
                   [](const std::string& r, const std::vector<std::string>& p) {
                       auto o = options(r + "/work", r + "/home", p);
                       o.args = {"t.krx", "--no-run"};
                       o.input = "B3LYP\n";
                       return krtest::runKrx(o);
                   },
                   "[krx] Failed to"});

    ops.push_back({"collect copy", "proj/results/big_water.out",
                   [](const std::string& r) {
                       krtest::writeFile(r + "/proj/p.projkr", "$opt\n");
                       krtest::writeFile(r + "/proj/water/water.kr", "$opt\n");
                       krtest::writeFile(r + "/proj/water/opt/big.out", big("energy -76.4\n"));
                       krtest::writeFile(r + "/proj/results/big_water.out", kOld);
                   },
                   [](const std::string& r, const std::vector<std::string>& p) {
                       auto o = options(r, r + "/home", p);
                       o.args = {"proj/p.projkr", "-n", "opt", "--collect", "*.out"};
                       return krtest::runKrdesk(o);
                   },
                   "Warning: failed to copy "});
    return ops;
}

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Entries of the target's directory other than those listed before the run:
// a temporary file left behind shows here.
std::vector<std::string> newEntries(const std::vector<std::string>& before, const std::string& dir,
                                    const std::vector<std::string>& expected = {}) {
    std::vector<std::string> added;
    for (const std::string& e : krtest::listDir(dir)) {
        bool known = false;
        for (const std::string& b : before) known = known || b == e;
        for (const std::string& b : expected) known = known || b == e;
        if (!known) added.push_back(e);
    }
    return added;
}

// Compares whole files without printing megabytes when they differ.
::testing::AssertionResult sameBytes(const std::string& path, const std::string& want) {
    if (!krtest::exists(path)) return ::testing::AssertionFailure() << path << " is gone";
    const std::string got = krtest::readFile(path);
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " holds " << got.size() << " bytes ("
                                         << got.substr(0, 60) << "...), not the " << want.size()
                                         << " bytes expected (" << want.substr(0, 60) << "...)";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void expectFailureReported(const Operation& op, const RunResult& r) {
    if (op.failure.empty()) return;
    const std::string& stream = op.onStdout ? r.out : r.err;
    EXPECT_TRUE(contains(stream, op.failure)) << op.name << "\nout: " << r.out << "\nerr: " << r.err;
}

// What a failed replacement leaves: the old target byte for byte, nothing
// new beside it, and the failure said.
void expectOldKept(const Operation& op, const std::string& target, const std::string& old,
                   const std::vector<std::string>& before, const RunResult& r) {
    EXPECT_TRUE(sameBytes(target, old)) << r.out << r.err;
    EXPECT_EQ(newEntries(before, dirOf(target), op.alsoMade), std::vector<std::string>{}) << "left behind";
    expectFailureReported(op, r);
}

}  // namespace

static void runCapped(const Operation& op) {
    {
        SCOPED_TRACE(op.name);
        TempDir t;
        op.setup(t.path());
        const std::string target = t / op.target;
        const std::string old = krtest::readFile(target);
        const auto before = krtest::listDir(dirOf(target));

        const RunResult r = op.run(t.path(), kSmallDisk);
        EXPECT_FALSE(r.signaled) << r.err;
        EXPECT_LT(r.status, 128) << r.err;
        if (op.name == "krx task file") {
            // Nothing was replaced, so nothing was backed up either.
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_TRUE(contains(r.err, "[krx] Failed to write .kr: ")) << r.err;
            EXPECT_TRUE(contains(r.err, "  reason: write output failed\n")) << r.err;
            EXPECT_FALSE(contains(r.out, "backed up")) << r.out;
        }
        expectOldKept(op, target, old, before, r);
        if (op.name == "kr.status pruning") {
            EXPECT_FALSE(contains(r.out, "water cleared.")) << r.out;
        }
    }
}

TEST(WriteFailsPartWay, OldFileStaysByteForByte) {
    KR_SKIP_UNDER_WINE("a file-size cap set through a POSIX shell");
    for (const Operation& op : operations())
        if (op.name != "collect copy") runCapped(op);
}

// Collect copies to a hidden name and renames it over the old result, so a
// copy that fails part way leaves the old result whole and no temporary.
TEST(WriteFailsPartWay, CollectKeepsTheOldResult) {
    KR_SKIP_UNDER_WINE("a file-size cap set through a POSIX shell");
    for (const Operation& op : operations())
        if (op.name == "collect copy") runCapped(op);
}

// The cap is checked against a sound run first: with room enough each
// operation replaces its target, so the test above does exercise the write.
TEST(WriteFailsPartWay, SameOperationsSucceedWithRoom) {
    KR_SKIP_UNDER_WINE("bash and the POSIX stand-in engine");
    for (const Operation& op : operations()) {
        SCOPED_TRACE(op.name);
        TempDir t;
        op.setup(t.path());
        const std::string target = t / op.target;
        const std::string old = krtest::readFile(target);
        const RunResult r = op.run(t.path(), {});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_TRUE(krtest::exists(target));
        EXPECT_FALSE(krtest::readFile(target) == old) << r.out << r.err;
        if (!op.failure.empty()) {
            EXPECT_FALSE(contains(op.onStdout ? r.out : r.err, op.failure)) << r.out << r.err;
        }
        if (op.name == "kr.status pruning") {
            EXPECT_TRUE(contains(r.out, "water cleared.")) << r.out;
        }
    }
}

// A directory the user may not write: no temporary file can be made there.
// A writable file is then rewritten in place (as a plain writer would); a
// read-only one fails as before, and either way nothing is left behind.
TEST(ReadOnlyDirectory, WritableFileRewrittenInPlaceReadOnlyFileKept) {
    KR_SKIP_UNDER_WINE("permission bits and setpriv");
    const auto prefix = krtest::unprivilegedPrefix();
    if (!prefix) GTEST_SKIP() << "cannot run as an unprivileged user here";
    for (const bool fileWritable : {true, false}) {
        for (const Operation& op : operations()) {
            if (op.name == "test mode") continue;  // its directory is its own
            SCOPED_TRACE(op.name + (fileWritable ? " (writable file)" : " (read-only file)"));
            TempDir t;
            t.openToAll();
            op.setup(t.path());
            const std::string target = t / op.target;
            const std::string dir = dirOf(target);
            const std::string old = krtest::readFile(target);
            // Everything readable and writable for the other user, except
            // the target's directory (and, in the second round, the target).
            ASSERT_EQ(std::system(("chmod -R a+rwX '" + t.path() + "'").c_str()), 0);
            ::chmod(target.c_str(), fileWritable ? 0666 : 0444);
            ::chmod(dir.c_str(), 0555);
            const auto before = krtest::listDir(dir);

            const RunResult r = op.run(t.path(), *prefix);
            ::chmod(dir.c_str(), 0755);
            EXPECT_FALSE(r.signaled) << r.err;
            EXPECT_EQ(newEntries(before, dir, op.alsoMade), std::vector<std::string>{}) << r.out << r.err;
            if (op.name == "krx task file") {
                // The old file cannot be moved aside: nothing is written.
                EXPECT_EQ(r.status, 1);
                EXPECT_TRUE(contains(r.err, "[krx] Failed to backup old .kr: ")) << r.err;
                EXPECT_TRUE(sameBytes(target, old));
                continue;
            }
            if (op.name == "collect copy") {
                // The old result cannot be removed or replaced.
                EXPECT_TRUE(sameBytes(target, old));
                expectFailureReported(op, r);
                continue;
            }
            struct stat st {};
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            if (fileWritable) {
                EXPECT_FALSE(krtest::readFile(target) == old) << r.out << r.err;
                EXPECT_EQ(st.st_mode & 0777, 0666u) << "mode bits kept";
            } else {
                EXPECT_TRUE(sameBytes(target, old)) << r.out << r.err;
                expectFailureReported(op, r);
            }
        }
    }
}

// A full disk, as a small tmpfs under the target's directory: with no free
// block, and with neither a free block nor a free inode (no temporary file
// can even be made). The old file stays byte for byte, the failure is
// reported as that operation reports one, and nothing is left behind.
TEST(FullDisk, OldFileStaysWholeAndTheFailureIsReported) {
    for (const bool inodesToo : {false, true}) {
        for (const Operation& op : operations()) {
            // The engine stand-in is a POSIX script; Wine does not make links.
            if (krtest::underWine() && (op.name == "kr.status pruning" || op.name == "variable through a link"))
                continue;
            SCOPED_TRACE(op.name + (inodesToo ? " (no inode either)" : " (no block)"));
            TempDir t;
            op.setup(t.path());
            const std::string target = t / op.target;
            const std::string old = krtest::readFile(target);
            krtest::SmallDisk disk(dirOf(target), "1m", 64);
            if (!disk.ready()) GTEST_SKIP() << disk.why();
            disk.fill(inodesToo);
            const auto before = krtest::listDir(dirOf(target));

            const RunResult r = op.run(t.path(), {});
            EXPECT_FALSE(r.signaled) << r.err;
            // The engine still appends the block it made where the record's
            // last page has room; the record itself was not rewritten.
            const bool appended = op.name == "kr.status pruning" && krtest::exists(target) &&
                                  krtest::readFile(target) == old + "freq\n";
            expectOldKept(op, target, appended ? old + "freq\n" : old, before, r);
            if (op.name == "collect copy") {
                EXPECT_TRUE(contains(r.out, "\nCollected 0 item(s) into ")) << r.out;
            }
            if (op.name == "krx task file") {
                EXPECT_EQ(r.status, 1) << r.out << r.err;
            }
        }
    }
}

// -b on a disk too small for the project template, then for one geometry
// file: neither is left cut short and neither is reported as made, nor is a
// molecule directory left without its geometry; with room again the project
// template is made whole.
TEST(FullDisk, BatchLeavesNoCutCopyAndARunWithRoomMakesTheTemplate) {
    TempDir t;
    std::string task = "$opt\n  %keywords\n    b3lyp\n";
    while (task.size() < 176 * 1024) task += "  # " + std::string(60, 'k') + "\n";
    std::string bigGeometry = "3\n\n";
    while (bigGeometry.size() < 270177) bigGeometry += "O 0.000000 0.000000 0.117300\n";
    krtest::writeFile(t / "work/opt.kr", task);
    krtest::writeFile(t / "work/a.xyz", "1\n\nH 0 0 0\n");
    krtest::writeFile(t / "work/b.xyz", bigGeometry);
    krtest::makeDirs(t / "tasks");
    krtest::SmallDisk disk(t / "tasks", "128k", 64);
    if (!disk.ready()) GTEST_SKIP() << disk.why();

    auto batch = [&] {
        auto o = options(t / "work", t / "home", {});
        o.env["KELVRUN_TASK_PATH"] = t / "tasks";
        o.args = {"-b"};
        o.input = "p\n";
        return krtest::runKrdesk(o);
    };

    // No room for the project template.
    RunResult r = batch();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "错误：创建项目失败 - ")) << r.err;
    EXPECT_FALSE(contains(r.out, "已创建项目模板文件")) << r.out;
    EXPECT_FALSE(contains(r.out, "项目创建完成")) << r.out;
    EXPECT_EQ(krtest::listDir(t / "tasks/p"), std::vector<std::string>{});

    // Room for the template and a.xyz, not for b.xyz.
    ASSERT_TRUE(disk.resize("320k"));
    r = batch();
    EXPECT_TRUE(contains(r.out, "已创建项目模板文件: p.projkr\n")) << r.out;
    EXPECT_TRUE(sameBytes(t / "tasks/p/p.projkr", task));
    EXPECT_TRUE(contains(r.err, "错误：创建任务 b 失败 - ")) << r.err;
    EXPECT_TRUE(sameBytes(t / "tasks/p/a/a.xyz", "1\n\nH 0 0 0\n"));
    // No cut b.xyz, and no molecule directory b without it.
    std::vector<std::string> top = krtest::listDir(t / "tasks/p");
    EXPECT_EQ(top, (std::vector<std::string>{"a", "p.projkr"}));
}

// A write killed part way (a size cap without a handler) may leave its
// temporary file; the next -u must still find the project's own template.
TEST(KilledWrite, LeftoverIsNeverTakenForTheProjectTemplate) {
    KR_SKIP_UNDER_WINE("a file-size cap set through a POSIX shell");
    TempDir t;
    krtest::writeFile(t / "home/tpl/opt.kr", "$opt\n  %process\n" + big("    step\n"));
    const std::string projkr = "$opt\n  %keywords\n    b3lyp\n";
    krtest::writeFile(t / "lt/lt.projkr", projkr);
    krtest::makeDirs(t / "lt/water");
    ::symlink("../lt.projkr", (t / "lt/water/water.kr").c_str());

    auto o = options(t / "lt", t / "home", {"/bin/sh", "-c", "ulimit -f 1; exec \"$0\" \"$@\""});
    o.args = {"-m", "opt", "-o", "lt.projkr"};
    const RunResult killed = krtest::runKrdesk(o);
    ASSERT_TRUE(killed.signaled) << killed.out << killed.err;
    EXPECT_TRUE(sameBytes(t / "lt/lt.projkr", projkr));
    for (const std::string& e : krtest::listDir(t / "lt")) {
        if (e != "lt.projkr" && e != "water") {
            EXPECT_EQ(e.rfind(".krtmp-", 0), 0u) << e;
        }
    }

    auto u = options(t / "lt", t / "home", {});
    u.args = {"-u"};
    u.input = "";
    const RunResult update = krtest::runKrdesk(u);
    EXPECT_EQ(update.out.rfind("Found projkr file: lt.projkr\n", 0), 0u) << update.out;
    EXPECT_FALSE(contains(update.out, "No task blocks found")) << update.out;
}

// Files shared with other users: a group member rewrites a group-shared
// task file, and a user rewrites root's world-writable file in a sticky
// directory. Both writes succeed, and the file keeps its owner, group and
// mode, as a plain write would leave them.
TEST(SharedFiles, RewrittenFileKeepsItsOwnerGroupAndMode) {
    KR_SKIP_UNDER_WINE("owners, groups and setpriv");
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
    struct Shared {
        std::string name;
        mode_t dirMode;
        uid_t dirUid;
        gid_t dirGid;
        uid_t fileUid;
        gid_t fileGid;
        mode_t fileMode;
        std::string groups;
    };
    const std::vector<Shared> cases = {
        {"group-shared", 02775, 1000, 100, 1000, 100, 0664, "--groups=100"},
        {"sticky directory", 01777, 0, 0, 0, 0, 0666, "--clear-groups"},
    };
    for (const Shared& c : cases) {
        for (const Operation& op : operations()) {
            if (op.name != "variable" && op.name != "merge" && op.name != "selector") continue;
            SCOPED_TRACE(c.name + ": " + op.name);
            TempDir t;
            t.openToAll();
            op.setup(t.path());
            ASSERT_EQ(std::system(("chmod -R a+rX '" + t.path() + "'").c_str()), 0);
            const std::string target = t / op.target;
            const std::string dir = dirOf(target);
            const std::string old = krtest::readFile(target);
            ASSERT_EQ(::chown(dir.c_str(), c.dirUid, c.dirGid), 0);
            ASSERT_EQ(::chmod(dir.c_str(), c.dirMode), 0);
            ASSERT_EQ(::chown(target.c_str(), c.fileUid, c.fileGid), 0);
            ASSERT_EQ(::chmod(target.c_str(), c.fileMode), 0);
            const auto before = krtest::listDir(dir);

            const RunResult r =
                op.run(t.path(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", c.groups});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_FALSE(contains(op.onStdout ? r.out : r.err, op.failure)) << r.out << r.err;
            EXPECT_FALSE(krtest::readFile(target) == old) << r.out << r.err;
            struct stat st {};
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, c.fileUid);
            EXPECT_EQ(st.st_gid, c.fileGid);
            EXPECT_EQ(st.st_mode & 07777, c.fileMode);
            EXPECT_EQ(newEntries(before, dir), std::vector<std::string>{}) << "left behind";
        }
    }
}

// Output names that are links or no file at all: a link loop and a
// directory fail as an open for writing fails and stay as they were; a
// dangling link gets its target made and stays a link.
TEST(LinkTargets, LoopAndDirectoryFailDanglingLinkGetsItsTarget) {
    KR_SKIP_UNDER_WINE("symbolic links made on Linux");
    TempDir t;
    krtest::writeFile(t / "home/tpl/opt.kr", "$opt\n  %keywords\n    b3lyp\n");
    krtest::makeDirs(t / "work/adir");
    krtest::makeDirs(t / "work/sub");
    ::symlink("selfl.kr", (t / "work/selfl.kr").c_str());
    ::symlink("sub/target.kr", (t / "work/out.kr").c_str());
    auto merge = [&](const std::string& output) {
        auto o = options(t / "work", t / "home", {});
        o.args = {"-m", "opt", "-o", output};
        return krtest::runKrdesk(o);
    };

    for (const std::string bad : {"selfl.kr", "adir"}) {
        SCOPED_TRACE(bad);
        const RunResult r = merge(bad);
        EXPECT_EQ(r.err, "错误: 无法写入输出文件 " + bad + "\n");
        EXPECT_FALSE(contains(r.out, "任务文件已生成")) << r.out;
    }
    EXPECT_EQ(krtest::readSymlink(t / "work/selfl.kr"), "selfl.kr");
    EXPECT_EQ(krtest::listDir(t / "work/adir"), std::vector<std::string>{});

    const RunResult r = merge("out.kr");
    EXPECT_EQ(r.out, "任务文件已生成: out.kr\n") << r.err;
    EXPECT_EQ(krtest::readSymlink(t / "work/out.kr"), "sub/target.kr");
    EXPECT_EQ(krtest::readFile(t / "work/sub/target.kr"), "$opt\n  %keywords\n    b3lyp\n");
    EXPECT_EQ(krtest::listDir(t / "work"), (std::vector<std::string>{"adir", "out.kr", "selfl.kr", "sub"}));
}

// Collect onto a results directory with some room left, less than a file or
// a tree needs: the copy fails and says so, is not counted, and the old
// result (a file, a whole tree) stays as it was.
TEST(FullDisk, CollectLargerThanTheRoomLeftKeepsTheOldResult) {
    const std::string bigLog = big("SCF Done: E(RB3LYP) = -76.4089 A.U.\n", 8600);  // ~300 KB
    struct Item {
        std::string glob;
        std::string result;  // below results/
    };
    for (const Item& item : {Item{"*.log", "big_m1.log"}, Item{"plot", "plot_m1/a.log"}}) {
        SCOPED_TRACE(item.glob);
        TempDir t;
        krtest::writeFile(t / "proj/p.projkr", "$opt\n");
        krtest::writeFile(t / "proj/m1/m1.kr", "$opt\n");
        krtest::writeFile(t / "proj/m1/opt/big.log", bigLog);
        krtest::writeFile(t / "proj/m1/opt/plot/a.log", "new plot\n");
        krtest::writeFile(t / "proj/m1/opt/plot/b.log", bigLog);
        krtest::writeFile(t / "proj/results/" + item.result, kOld);
        krtest::SmallDisk disk(t / "proj/results", "128k", 64);
        if (!disk.ready()) GTEST_SKIP() << disk.why();
        const auto before = krtest::listDir(t / "proj/results");

        auto o = options(t.path(), t / "home", {});
        o.args = {"proj/p.projkr", "-n", "opt", "--collect", item.glob};
        const RunResult r = krtest::runKrdesk(o);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "Warning: failed to copy ")) << r.err;
        EXPECT_TRUE(contains(r.out, "\nCollected 0 item(s) into ")) << r.out;
        EXPECT_TRUE(sameBytes(t / "proj/results/" + item.result, kOld));
        EXPECT_EQ(krtest::listDir(t / "proj/results"), before) << "left behind";
    }
}

// Written in place (another owner's group-shared file) on a full disk: the
// write that cannot grow the file puts the old bytes back.
TEST(SharedFiles, InPlaceWriteThatFailsPutsTheOldBytesBack) {
    KR_SKIP_UNDER_WINE("owners, groups and setpriv");
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
    // The merge grows its 40-byte target by far more than a page.
    for (const Operation& op : operations()) {
        if (op.name != "merge") continue;
        TempDir t;
        t.openToAll();
        op.setup(t.path());
        ASSERT_EQ(std::system(("chmod -R a+rX '" + t.path() + "'").c_str()), 0);
        const std::string target = t / op.target;
        const std::string dir = dirOf(target);
        const std::string old = krtest::readFile(target);
        krtest::SmallDisk disk(dir, "1m", 64);
        if (!disk.ready()) GTEST_SKIP() << disk.why();
        ASSERT_EQ(::chown(dir.c_str(), 1000, 100), 0);
        ASSERT_EQ(::chmod(dir.c_str(), 02775), 0);
        ASSERT_EQ(::chown(target.c_str(), 1000, 100), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0664), 0);
        disk.fill(true);
        const auto before = krtest::listDir(dir);

        const RunResult r =
            op.run(t.path(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--groups=100"});
        EXPECT_TRUE(sameBytes(target, old)) << r.out << r.err;
        expectFailureReported(op, r);
        EXPECT_EQ(newEntries(before, dir), std::vector<std::string>{}) << "left behind";
    }
}
