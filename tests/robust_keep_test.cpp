// What a rewrite keeps of the file it replaces (ACL, extended attributes,
// links of every kind), what is written where it is (a pipe, a FIFO), what a
// copy refuses without waiting (a FIFO), and how a collected tree replaces
// the old one: its directories' modes kept, no moment without the tree, and
// nothing of the old tree left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/ConsoleText.h"
#include "support/ProcessRunner.h"
#include "support/TestFs.h"

using krtest::RunOptions;
using krtest::RunResult;
using krtest::TempDir;

namespace {

const std::string kProjkr = "$opt\n  %source\n    x\n";

RunOptions options(const TempDir& t, const std::string& cwd) {
    RunOptions o;
    o.cwd = cwd;
    o.env = {{"HOME", t.path()}, {"USERPROFILE", t.path()}, {"KELVRUN_TEMPLATE_PATH", t / "tpl"}};
    o.timeoutSeconds = 30;
    return o;
}

RunResult krdesk(const TempDir& t, const std::string& cwd, std::vector<std::string> args,
                 std::vector<std::string> prefix = {}) {
    RunOptions o = options(t, cwd);
    o.args = std::move(args);
    o.prefix = std::move(prefix);
    RunResult r = krtest::runKrdesk(o);
    r.out = krtest::consoleText(r.out);
    r.err = krtest::consoleText(r.err);
    return r;
}

// An access ACL as the kernel stores it: owner rw, user 65534 rw, owning
// group r, mask rw, others r.
std::string aclBlob() {
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    const Entry entries[] = {{0x01, 6, 0xFFFFFFFFu}, {0x02, 6, 65534}, {0x04, 4, 0xFFFFFFFFu},
                             {0x10, 6, 0xFFFFFFFFu}, {0x20, 4, 0xFFFFFFFFu}};
    std::string blob;
    const std::uint32_t version = 2;
    blob.append(reinterpret_cast<const char*>(&version), sizeof version);
    for (const Entry& e : entries) {
        blob.append(reinterpret_cast<const char*>(&e.tag), sizeof e.tag);
        blob.append(reinterpret_cast<const char*>(&e.perm), sizeof e.perm);
        blob.append(reinterpret_cast<const char*>(&e.id), sizeof e.id);
    }
    return blob;
}

// The attribute's value; "(none)" when the file has none of that name.
std::string attribute(const std::string& path, const char* name) {
    char buf[4096];
    const ssize_t n = ::getxattr(path.c_str(), name, buf, sizeof buf);
    return n < 0 ? "(none)" : std::string(buf, static_cast<std::size_t>(n));
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string contentOf(const std::string& path) {
    try {
        return krtest::readFile(path);
    } catch (const std::exception&) {
        return "(no file)";
    }
}

bool hasTemporary(const std::string& dir) {
    for (const std::string& n : krtest::listDir(dir))
        if (n.rfind(".krtmp-", 0) == 0) return true;
    return false;
}

// The three writers of a task file, each over `root`/w/mol.kr.
struct Writer {
    const char* name;
    std::vector<std::string> args;
    bool krx;
};
const std::vector<Writer>& writers() {
    static const std::vector<Writer> all = {
        {"-v", {"-v", "mol.kr", "dft"}, false},
        {"-m", {"-m", "opt", "-o", "mol.kr"}, false},
        {"krx", {"../t.krx", "--no-run"}, true},
    };
    return all;
}

void layOutWriters(const TempDir& t) {
    krtest::writeFile(t / "tpl/dft.yaml", "name: dft\nvariables:\n  func: B3LYP\n");
    krtest::writeFile(t / "tpl/opt.kr", kProjkr);
    krtest::writeFile(t / "t.krx", "$opt\n  %keywords\n    new\n");
    krtest::writeFile(t / "w/mol.xyz", "1\n\nH 0 0 0\n");
    krtest::writeFile(t / "w/mol.kr", "$opt [func]\n");
}

RunResult runWriter(const TempDir& t, const Writer& w, const std::vector<std::string>& prefix = {}) {
    if (!w.krx) return krdesk(t, t / "w", w.args, prefix);
    RunOptions o = options(t, t / "w");
    o.args = w.args;
    o.prefix = prefix;
    return krtest::runKrx(o);
}

// Skips unless strace can trace and inject here.
bool straceWorks() {
    return std::system("strace -f -o /dev/null -e inject=getppid:error=EPERM true >/dev/null 2>&1") == 0;
}

}  // namespace

// The ACL (its mask among it) and a user attribute stay on the new file, and
// the group bits that show the mask stay as they were.
TEST(RewriteKeeps, AclAndExtendedAttributes) {
    KR_SKIP_UNDER_WINE("POSIX ACLs and extended attributes");
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        TempDir t;
        layOutWriters(t);
        const std::string target = t / "w/mol.kr";
        ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        const std::string acl = aclBlob();
        if (::setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
            GTEST_SKIP() << "this file system takes no ACL";
        if (::setxattr(target.c_str(), "user.origin", "lab", 3, 0) != 0)
            GTEST_SKIP() << "this file system takes no user attributes";
        ASSERT_EQ(modeOf(target), 0664u) << "the group bits show the mask";

        const RunResult r = runWriter(t, w);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(contentOf(target), "$opt [func]\n") << "rewritten";
        EXPECT_EQ(attribute(target, "system.posix_acl_access"), acl);
        EXPECT_EQ(attribute(target, "user.origin"), "lab");
        EXPECT_EQ(modeOf(target), 0664u);
        EXPECT_FALSE(hasTemporary(t / "w"));
    }
}

// An attribute that only the system may set cannot be given to a new file by
// its owner: the file is written where it is and keeps it.
TEST(RewriteKeeps, AttributeOnlyTheSystemSetsByWritingInPlace) {
    KR_SKIP_UNDER_WINE("POSIX extended attributes");
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to set a security attribute";
    const auto prefix = krtest::unprivilegedPrefix();
    if (!prefix) GTEST_SKIP() << "cannot run as an unprivileged user here";
    for (const Writer& w : writers()) {
        if (w.krx) continue;  // krx gives what it may; its old file stays as the backup
        SCOPED_TRACE(w.name);
        TempDir t;
        t.openToAll();
        layOutWriters(t);
        ASSERT_EQ(std::system(("chmod -R a+rwX '" + t.path() + "'").c_str()), 0);
        const std::string target = t / "w/mol.kr";
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
        if (::setxattr(target.c_str(), "security.origin", "lab", 3, 0) != 0)
            GTEST_SKIP() << "this file system takes no security attributes";
        const ino_t before = inodeOf(target);

        const RunResult r = runWriter(t, w, *prefix);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(contentOf(target), "$opt [func]\n") << "rewritten";
        EXPECT_EQ(inodeOf(target), before) << "written where it is";
        EXPECT_EQ(attribute(target, "security.origin"), "lab");
        EXPECT_FALSE(hasTemporary(t / "w"));
    }
}

// /dev/stdout into a pipe and a FIFO with a reader take the merged text
// where they are; neither is replaced by a file.
TEST(StreamTargets, DevStdoutIntoAPipeAndAFifo) {
    KR_SKIP_UNDER_WINE("/dev/stdout and FIFOs are POSIX names");
    TempDir t;
    krtest::writeFile(t / "tpl/opt.kr", kProjkr);
    krtest::makeDirs(t / "w");

    const RunResult r = krdesk(t, t / "w", {"-m", "opt", "-o", "/dev/stdout"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kProjkr + "任务文件已生成: /dev/stdout\n");

    const std::string fifo = t / "w/out.kr";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::string got;
    // The reader never blocks: it gives up when no writer comes.
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return;
        bool writerSeen = false;
        for (int idle = 0; idle < 200;) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 50);
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, static_cast<std::size_t>(n));
                writerSeen = true;
                continue;
            }
            if (n == 0 && writerSeen) break;  // the writer closed
            ++idle;
        }
        ::close(fd);
    });
    const RunResult f = krdesk(t, t / "w", {"-m", "opt", "-o", "out.kr"});
    reader.join();
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.out, "任务文件已生成: out.kr\n");
    EXPECT_EQ(got, kProjkr);
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "still the FIFO";
    EXPECT_FALSE(hasTemporary(t / "w"));
}

// A descriptor's name goes on where that output is. The program's own
// standard output (or error) redirected into a file: the file keeps what was
// there and gets the text in the order it is written, never truncated or
// overwritten by the lines printed after it. Another process's descriptor
// on a file: the file is never cut.
TEST(StreamTargets, DescriptorNamesWriteOnWhereTheOutputIs) {
    KR_SKIP_UNDER_WINE("/dev/stdout and /dev/fd are POSIX names");
    struct Case {
        const char* name;
        const char* redirect;
        std::string expected;
    };
    const std::string done = "任务文件已生成: ";
    const std::vector<Case> cases = {
        {"/dev/stdout", "exec \"$@\" > out.txt", kProjkr + done + "/dev/stdout\n"},
        {"/dev/stdout", "echo kept > out.txt; exec \"$@\" >> out.txt", "kept\n" + kProjkr + done + "/dev/stdout\n"},
        {"/dev/fd/1", "exec \"$@\" > out.txt", kProjkr + done + "/dev/fd/1\n"},
        {"/dev/stderr", "exec \"$@\" 2> out.txt", kProjkr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " with " + c.redirect);
        TempDir t;
        krtest::writeFile(t / "tpl/opt.kr", kProjkr);
        krtest::writeFile(t / "w/out.txt", "old text that must not stay\n");
        const RunResult r = krdesk(t, t / "w", {"-m", "opt", "-o", c.name}, {"bash", "-c", c.redirect, "bash"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(contentOf(t / "w/out.txt"), c.expected);
        EXPECT_FALSE(hasTemporary(t / "w"));
    }

    // Another process's descriptor (the shell's fd 3, open on a file it
    // appends to): its file is written at its end, never cut.
    TempDir t;
    krtest::writeFile(t / "tpl/opt.kr", kProjkr);
    krtest::writeFile(t / "w/log.txt", "kept\n");
    const RunResult r = krdesk(t, t / "w", {},
                               {"bash", "-c", "exec 3>> log.txt; \"$@\" -m opt -o /proc/$$/fd/3; echo end >&3", "bash"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(contentOf(t / "w/log.txt"), "kept\n" + kProjkr + "end\n");
}

// A FIFO among the items to copy, or behind a link, is refused at once with
// the copy's failure; everything else is copied.
TEST(CopySources, FifoIsRefusedWithoutWaiting) {
    {
        SCOPED_TRACE("collect");
        TempDir t;
        krtest::writeFile(t / "p/p.projkr", kProjkr);
        krtest::makeDirs(t / "p/m1/opt");
        ASSERT_EQ(::symlink("../p.projkr", (t / "p/m1/m1.kr").c_str()), 0);
        ASSERT_EQ(::mkfifo((t / "p/m1/opt/pipe").c_str(), 0644), 0);
        ASSERT_EQ(::symlink("pipe", (t / "p/m1/opt/run.out").c_str()), 0);
        ASSERT_EQ(::mkfifo((t / "p/m1/opt/raw.out").c_str(), 0644), 0);
        krtest::writeFile(t / "p/m1/opt/e.out", "energy\n");

        const RunResult r = krdesk(t, t / "p", {"p.projkr", "-n", "opt", "--collect", "*.out"});
        EXPECT_FALSE(r.signaled) << "collect waited on a FIFO";
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Collected 1 item(s)"), std::string::npos) << r.out;
        for (const char* name : {"run.out", "raw.out"}) {
            EXPECT_NE(r.err.find("Warning: failed to copy "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
        }
        EXPECT_EQ(contentOf(t / "p/results/e_m1.out"), "energy\n");
        EXPECT_EQ(krtest::listDir(t / "p/results"), std::vector<std::string>{"e_m1.out"});
    }
    {
        SCOPED_TRACE("-b");
        TempDir t;
        krtest::writeFile(t / "w/opt.kr", kProjkr);
        krtest::writeFile(t / "w/water.xyz", "1\n\nO 0 0 0\n");
        ASSERT_EQ(::mkfifo((t / "w/job.log").c_str(), 0644), 0);
        RunOptions o = options(t, t / "w");
        o.env["KELVRUN_TASK_PATH"] = t / "tasks";
        o.args = {"-b"};
        o.input = "p\n";
        const RunResult r = krtest::runKrdesk(o);
        EXPECT_FALSE(r.signaled) << "-b waited on a FIFO";
        EXPECT_EQ(r.status, 0);
        const std::string err = krtest::consoleText(r.err);
        EXPECT_NE(err.find("错误：创建任务 job 失败 - "), std::string::npos) << err;
        EXPECT_EQ(contentOf(t / "tasks/p/water/water.xyz"), "1\n\nO 0 0 0\n");
        EXPECT_NE(krtest::consoleText(r.out).find("项目创建完成！"), std::string::npos);
    }
}

// A private directory stays private in the results, at every depth.
TEST(CollectedTrees, KeepTheirDirectoriesModes) {
    KR_SKIP_UNDER_WINE("POSIX permission bits");
    TempDir t;
    krtest::writeFile(t / "p/p.projkr", kProjkr);
    krtest::writeFile(t / "p/m1/opt/priv/inner/deep/e.txt", "e\n");
    krtest::writeFile(t / "p/m1/opt/priv/top.txt", "t\n");
    ASSERT_EQ(::symlink("../p.projkr", (t / "p/m1/m1.kr").c_str()), 0);
    ASSERT_EQ(::chmod((t / "p/m1/opt/priv/top.txt").c_str(), 0640), 0);
    ASSERT_EQ(::chmod((t / "p/m1/opt/priv/inner/deep").c_str(), 0500), 0);
    ASSERT_EQ(::chmod((t / "p/m1/opt/priv/inner").c_str(), 0750), 0);
    ASSERT_EQ(::chmod((t / "p/m1/opt/priv").c_str(), 0700), 0);

    for (int run = 0; run < 2; ++run) {  // made, then replaced
        SCOPED_TRACE(run);
        const RunResult r = krdesk(t, t / "p", {"p.projkr", "-n", "opt", "--collect", "priv"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(modeOf(t / "p/results/priv_m1"), 0700u);
        EXPECT_EQ(modeOf(t / "p/results/priv_m1/inner"), 0750u);
        EXPECT_EQ(modeOf(t / "p/results/priv_m1/inner/deep"), 0500u);
        EXPECT_EQ(modeOf(t / "p/results/priv_m1/top.txt"), 0640u);
        EXPECT_EQ(contentOf(t / "p/results/priv_m1/inner/deep/e.txt"), "e\n");
        EXPECT_EQ(krtest::listDir(t / "p/results"), std::vector<std::string>{"priv_m1"});
    }
    ASSERT_EQ(::chmod((t / "p/m1/opt/priv/inner/deep").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((t / "p/results/priv_m1/inner/deep").c_str(), 0700), 0);
}

// A collect killed at any step of replacing a tree leaves the tree in
// results/, old or new but whole, never no tree at all.
TEST(CollectedTrees, KilledDuringTheSwapLeavesOneWholeTree) {
    KR_SKIP_UNDER_WINE("strace traces the Linux program");
    if (!straceWorks()) GTEST_SKIP() << "strace cannot trace or inject here";
    // Each call that may move or remove a part of the tree, killed in turn.
    const std::vector<std::string> kills = {"rename:when=1",   "rename:when=2",    "renameat2:when=1",
                                            "renameat2:when=2", "unlinkat:when=1", "unlinkat:when=3",
                                            "rmdir:when=1"};
    for (const std::string& kill : kills) {
        SCOPED_TRACE(kill);
        TempDir t;
        krtest::writeFile(t / "p/p.projkr", kProjkr);
        krtest::writeFile(t / "p/m1/opt/plot/a.txt", "new a\n");
        krtest::writeFile(t / "p/m1/opt/plot/sub/b.txt", "new b\n");
        ASSERT_EQ(::symlink("../p.projkr", (t / "p/m1/m1.kr").c_str()), 0);
        krtest::writeFile(t / "p/results/plot_m1/a.txt", "old a\n");
        krtest::writeFile(t / "p/results/plot_m1/sub/b.txt", "old b\n");
        krtest::writeFile(t / "p/results/plot_m1/old-only.txt", "old\n");

        RunOptions o = options(t, t / "p");
        o.env["ASAN_OPTIONS"] = "detect_leaks=0";  // no leak check under a tracer
        o.args = {"-f", "-o", "/dev/null", "-e", "inject=" + std::string(kill.substr(0, kill.find(':'))) +
                                                      ":signal=KILL" + kill.substr(kill.find(':')),
                  krtest::krdeskPath(), "p.projkr", "-n", "opt", "--collect", "plot"};
        krtest::run("strace", o);

        const std::string tree = t / "p/results/plot_m1";
        const std::string a = contentOf(tree + "/a.txt");
        ASSERT_TRUE(a == "old a\n" || a == "new a\n") << "no tree in results/: " << a;
        if (a == "old a\n") {
            EXPECT_EQ(contentOf(tree + "/sub/b.txt"), "old b\n");
            EXPECT_EQ(contentOf(tree + "/old-only.txt"), "old\n");
        } else {
            EXPECT_EQ(contentOf(tree + "/sub/b.txt"), "new b\n");
            EXPECT_FALSE(krtest::exists(tree + "/old-only.txt"));
        }
    }
}

// The old tree goes completely, its read-only files (and on Linux its
// read-only directories) included: nothing of it stays in results/.
TEST(CollectedTrees, ReadOnlyPartsOfTheOldTreeGoToo) {
    std::vector<std::string> prefix;
    const bool wine = krtest::underWine();
    if (!wine) {
        const auto p = krtest::unprivilegedPrefix();
        if (!p) GTEST_SKIP() << "cannot run as an unprivileged user here";
        prefix = *p;
    }
    TempDir t;
    if (!wine) t.openToAll();
    krtest::writeFile(t / "p/p.projkr", kProjkr);
    krtest::writeFile(t / "p/m1/opt/plot/a.png", "new\n");
    ASSERT_EQ(::symlink("../p.projkr", (t / "p/m1/m1.kr").c_str()), 0);
    if (!wine) {
        ASSERT_EQ(std::system(("chmod -R a+rwX '" + t.path() + "'").c_str()), 0);
    }
    const std::vector<std::string> collect = {"p.projkr", "-n", "opt", "--collect", "plot"};
    RunResult r = krdesk(t, t / "p", collect, prefix);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(contentOf(t / "p/results/plot_m1/a.png"), "new\n");

    const std::string old = t / "p/results/plot_m1";
    krtest::writeFile(old + "/ro.txt", "read-only\n");
    ASSERT_EQ(::chmod((old + "/ro.txt").c_str(), 0444), 0);
    if (!wine) {
        krtest::writeFile(old + "/rodir/f.txt", "in a read-only directory\n");
        ASSERT_EQ(std::system(("chown -R 65534:65534 '" + old + "'").c_str()), 0);
        ASSERT_EQ(::chmod((old + "/rodir").c_str(), 0555), 0);
    }
    r = krdesk(t, t / "p", collect, prefix);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(krtest::listDir(t / "p/results"), std::vector<std::string>{"plot_m1"});
    EXPECT_EQ(krtest::listDir(old), std::vector<std::string>{"a.png"});
}

// A task file that is a link to the project template is rewritten through
// the link, on Windows too for a project made on Linux: the template takes
// the new text and every molecule's link stays a link to it.
TEST(RewriteKeeps, LinkedTaskFileIsWrittenThrough) {
    TempDir t;
    krtest::writeFile(t / "tpl/dft.yaml", "name: dft\nvariables:\n  func: B3LYP\n");
    krtest::writeFile(t / "proj/proj.projkr", "$opt [func]\n");
    for (const char* m : {"m1", "m2"}) {
        krtest::makeDirs(t / "proj/" + m);
        ASSERT_EQ(::symlink("../proj.projkr", (t / "proj/" + m + "/" + m + ".kr").c_str()), 0);
    }
    const std::string given = krtest::underWine() ? "m1\\m1.kr" : "m1/m1.kr";
    const RunResult r = krdesk(t, t / "proj", {"-v", given, "dft"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(contentOf(t / "proj/proj.projkr"), "define:\n  func: B3LYP\n\n$opt [func]\n");
    for (const char* m : {"m1", "m2"}) {
        SCOPED_TRACE(m);
        const std::string link = t / "proj/" + m + "/" + m + ".kr";
        EXPECT_TRUE(krtest::isSymlink(link));
        EXPECT_EQ(krtest::readSymlink(link), "../proj.projkr");
    }
    EXPECT_FALSE(hasTemporary(t / "proj"));
}

// Links in the old tree go with it (or, where the system cannot remove a
// link without what it points to, stay behind), never what they point to.
TEST(CollectedTrees, LinksInTheOldTreeAreNeverFollowed) {
    TempDir t;
    krtest::writeFile(t / "p/p.projkr", kProjkr);
    krtest::writeFile(t / "p/m1/opt/plot/a.png", "new\n");
    ASSERT_EQ(::symlink("../p.projkr", (t / "p/m1/m1.kr").c_str()), 0);
    krtest::writeFile(t / "keep/k.txt", "precious\n");
    krtest::makeDirs(t / "empty");
    const std::vector<std::string> collect = {"p.projkr", "-n", "opt", "--collect", "plot"};
    ASSERT_EQ(krdesk(t, t / "p", collect).status, 0);
    const std::string old = t / "p/results/plot_m1";
    ASSERT_EQ(::symlink((t / "keep/k.txt").c_str(), (old + "/file-link").c_str()), 0);
    ASSERT_EQ(::symlink((t / "keep").c_str(), (old + "/dir-link").c_str()), 0);
    ASSERT_EQ(::symlink((t / "empty").c_str(), (old + "/empty-link").c_str()), 0);

    const RunResult r = krdesk(t, t / "p", collect);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(krtest::listDir(old), std::vector<std::string>{"a.png"});
    EXPECT_EQ(contentOf(t / "keep/k.txt"), "precious\n");
    EXPECT_EQ(krtest::listDir(t / "keep"), std::vector<std::string>{"k.txt"});
    struct stat st {};
    EXPECT_EQ(::lstat((t / "empty").c_str(), &st), 0) << "the empty directory a link pointed to";
}
