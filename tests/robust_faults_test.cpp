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
        EXPECT_TRUE(sameBytes(target, old)) << r.out << r.err;
        EXPECT_EQ(newEntries(before, dirOf(target), op.alsoMade), std::vector<std::string>{})
            << "left behind";
        expectFailureReported(op, r);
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
