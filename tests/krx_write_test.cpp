// How krx replaces its task file: a full disk, a size cap and a killed run
// leave the old file whole and nothing a listing of task files would take; a
// link at the output name is followed; the new file keeps the old one's mode,
// owner and group.
#include "support/ConsoleText.h"
#include "support/ProcessRunner.h"
#include "support/RunCopy.h"
#include "support/TestFs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using krtest::RunOptions;
using krtest::RunResult;
using krtest::TempDir;

namespace {

const std::string kOld = "old task file\r\n$opt\n  %keywords\n    kept\n";
const char kNothingMissing[] = "[krx] No missing define variables found\n";

// A template of `lines` lines without placeholders: written as it is.
std::string templateText(int lines) {
    std::string s = "$opt\n  %keywords\n";
    for (int i = 0; i < lines; ++i) s += "    padding line " + std::to_string(i) + "\n";
    return s;
}

RunResult krx(const std::string& cwd, const std::vector<std::string>& args,
              const std::vector<std::string>& prefix = {}) {
    RunOptions o;
    o.args = args;
    o.cwd = cwd;
    o.prefix = prefix;
    if (!krtest::underWine()) o.env["HOME"] = cwd;
    RunResult r = krtest::runKrx(o);
    r.out = krtest::consoleText(r.out);
    r.err = krtest::consoleText(r.err);
    return r;
}

std::string failedWrite(const std::string& out) {
    return "[krx] Failed to write .kr: " + krtest::hostPath(out) + "\n  reason: write output failed\n";
}

// Entries of `dir` that were not in `before`.
std::vector<std::string> added(const std::vector<std::string>& before, const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& e : krtest::listDir(dir)) {
        bool known = false;
        for (const std::string& b : before) known = known || b == e;
        if (!known) out.push_back(e);
    }
    return out;
}

// The file's bytes; "(no file)" when it cannot be read, so that a case goes on.
std::string contentOf(const std::string& path) {
    try {
        return krtest::readFile(path);
    } catch (const std::exception&) {
        return "(no file)";
    }
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// ".krtmp-<pid>-<n>"
bool isTempName(const std::string& n) {
    const std::string pre = ".krtmp-";
    if (n.rfind(pre, 0) != 0) return false;
    const std::size_t dash = n.find('-', pre.size());
    if (dash == std::string::npos || dash == pre.size() || dash + 1 == n.size()) return false;
    for (std::size_t i = pre.size(); i < n.size(); ++i)
        if (i != dash && (n[i] < '0' || n[i] > '9')) return false;
    return true;
}

// A small tmpfs, unmounted again when the test ends.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& dir) : dir_(dir) {
        krtest::makeDirs(dir);
        mounted_ = std::system(("mount -t tmpfs -o size=64k,nr_inodes=8 tmpfs '" + dir + "' 2>/dev/null").c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) (void)std::system(("umount '" + dir_ + "'").c_str());
    }
    bool mounted() const { return mounted_; }

    // Takes every free block (one file written until the disk is full).
    void fillBlocks() const {
        const int fd = ::open((dir_ + "/blocks").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string chunk(4096, 'x');
        while (::write(fd, chunk.data(), chunk.size()) > 0) {
        }
        // The last page may take a few bytes more.
        while (::write(fd, "x", 1) > 0) {
        }
        ::close(fd);
    }
    // Takes every free inode (empty files until none can be made).
    void fillInodes() const {
        for (int n = 0; n < 100; ++n) {
            const int fd = ::open((dir_ + "/inode" + std::to_string(n)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) {
                ASSERT_EQ(errno, ENOSPC);
                return;
            }
            ::close(fd);
        }
        FAIL() << "the tmpfs kept giving inodes";
    }

private:
    std::string dir_;
    bool mounted_ = false;
};

}  // namespace

// No free inode, no free block, or both: nothing can be written, and the old
// task file stays under its own name, not under a backup name.
TEST(KrxWriteFullDisk, OldFileStaysWholeUnderItsOwnName) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    struct Case {
        const char* name;
        bool blocks, inodes;
    };
    for (const Case& c : {Case{"no free inode and no free block", true, true},
                          Case{"no free inode", false, true}, Case{"no free block", true, false}}) {
        SCOPED_TRACE(c.name);
        TempDir t;
        krtest::writeFile(t / "t.krx", templateText(50));
        SmallDisk disk(t / "disk");
        if (!disk.mounted()) GTEST_SKIP() << "mount -t tmpfs was refused here";
        krtest::writeFile(t / "disk/mol.xyz", "1\n\nH 0 0 0\n");
        krtest::writeFile(t / "disk/mol.kr", kOld);
        if (c.blocks) disk.fillBlocks();
        if (c.inodes) disk.fillInodes();
        const auto before = krtest::listDir(t / "disk");

        const RunResult r = krx(t / "disk", {"../t.krx", "--no-run"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kNothingMissing);
        EXPECT_EQ(r.err, failedWrite(t / "disk/mol.kr"));
        EXPECT_EQ(contentOf(t / "disk/mol.kr"), kOld);
        EXPECT_EQ(added(before, t / "disk"), std::vector<std::string>{}) << "no backup, no temporary file";
    }
}

// A file-size cap (a full disk as the writer sees it) with the signal ignored
// fails the write; without it the write is killed part way. Either way the
// old file is whole under its own name, no new task file is half there, and
// what a killed run leaves is only a temporary name that no listing of task
// files takes. The long stem leaves no room for a longer temporary name.
TEST(KrxWriteCapped, OldFileWholeAndNoHalfTaskFile) {
    KR_SKIP_UNDER_WINE("a file-size cap set through a POSIX shell");
    const std::string longStem(243, 'm');
    struct Case {
        const char* name;
        std::string stem;
        bool old;
        bool killed;
    };
    const std::vector<Case> cases = {
        {"long name, no old file, write fails", longStem, false, false},
        {"long name, old file, write fails", longStem, true, false},
        {"old file, write killed", "mol", true, true},
        {"long name, no old file, write killed", longStem, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        krtest::writeFile(t / "t.krx", templateText(4000));
        krtest::writeFile(t / ("w/" + c.stem + ".xyz"), "");
        const std::string out = t / ("w/" + c.stem + ".kr");
        if (c.old) krtest::writeFile(out, kOld);
        const auto before = krtest::listDir(t / "w");

        // Writes past 1 KiB fail (signal ignored) or kill the program; no core file.
        const std::string trap = c.killed ? "" : "trap '' XFSZ; ";
        const RunResult r = krx(t / "w", {"../t.krx", "--no-run"},
                                {"/bin/sh", "-c", trap + "ulimit -c 0; ulimit -f 2; exec \"$0\" \"$@\""});
        if (c.old) {
            EXPECT_EQ(contentOf(out), kOld);
        } else {
            EXPECT_FALSE(krtest::exists(out));
        }
        const std::vector<std::string> left = added(before, t / "w");
        if (c.killed) {
            EXPECT_TRUE(r.signaled && r.status == 128 + SIGXFSZ) << r.status << r.err;
            EXPECT_LE(left.size(), 1u);
            for (const std::string& n : left) {
                EXPECT_TRUE(isTempName(n)) << n;
                EXPECT_FALSE(endsWith(n, ".kr")) << n;
            }
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, kNothingMissing);
            EXPECT_EQ(r.err, failedWrite(out));
            EXPECT_EQ(left, std::vector<std::string>{});
        }
    }
}

// A link at the output name that points to nothing yet: the file it names is
// made and the link stays as it was.
TEST(KrxWriteLinks, DanglingLinkCreatesItsTarget) {
    KR_SKIP_UNDER_WINE("symbolic links");
    struct Case {
        const char* name;
        bool chain, absolute;
    };
    for (const Case& c : {Case{"relative", false, false}, Case{"absolute", false, true},
                          Case{"through a second link", true, false}}) {
        SCOPED_TRACE(c.name);
        TempDir t;
        krtest::writeFile(t / "t.krx", templateText(3));
        krtest::writeFile(t / "mol.xyz", "");
        krtest::makeDirs(t / "sub");
        const std::string target = c.absolute ? t / "sub/target.kr" : "sub/target.kr";
        const std::string link = c.chain ? "hop.kr" : target;
        if (c.chain) ::symlink(target.c_str(), (t / "hop.kr").c_str());
        ::symlink(link.c_str(), (t / "mol.kr").c_str());

        const RunResult r = krx(t.path(), {"t.krx", "--no-run"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, std::string(kNothingMissing) +
                             "[krx] The new file has been generated: mol.kr  (from template: t.krx)\n"
                             "[krx] --no-run: do not call run.bat.\n");
        EXPECT_TRUE(krtest::isSymlink(t / "mol.kr"));
        EXPECT_EQ(krtest::readSymlink(t / "mol.kr"), link);
        EXPECT_EQ(contentOf(t / "sub/target.kr"), templateText(3));
        EXPECT_EQ(krtest::listDir(t / "sub"), std::vector<std::string>{"target.kr"});
        const std::vector<std::string> top =
            c.chain ? std::vector<std::string>{"hop.kr", "mol.kr", "mol.xyz", "sub", "t.krx"}
                    : std::vector<std::string>{"mol.kr", "mol.xyz", "sub", "t.krx"};
        EXPECT_EQ(krtest::listDir(t.path()), top) << "no backup, no temporary file";
    }
}

// What cannot be opened for writing fails the write, and nothing is moved.
TEST(KrxWriteLinks, LoopOrDirectoryAtTheOutputNameFails) {
    struct Case {
        const char* name;
        bool links;  // needs symbolic links
        std::vector<std::pair<std::string, std::string>> make;  // name, link target ("" = directory)
    };
    const std::vector<Case> cases = {
        {"directory", false, {{"mol.kr", ""}}},
        {"link to itself", true, {{"mol.kr", "mol.kr"}}},
        {"loop of two links", true, {{"mol.kr", "other.kr"}, {"other.kr", "mol.kr"}}},
        {"link to a directory", true, {{"d", ""}, {"mol.kr", "d"}}},
    };
    for (const Case& c : cases) {
        if (c.links && krtest::underWine()) continue;  // Wine makes no symbolic links
        SCOPED_TRACE(c.name);
        TempDir t;
        krtest::writeFile(t / "t.krx", templateText(3));
        krtest::writeFile(t / "mol.xyz", "");
        for (const auto& [name, to] : c.make) {
            if (to.empty()) {
                krtest::writeFile(t / name + "/inside", "x");
            } else {
                ::symlink(to.c_str(), (t / name).c_str());
            }
        }
        const auto before = krtest::listDir(t.path());

        const RunResult r = krx(t.path(), {"t.krx", "--no-run"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kNothingMissing);
        EXPECT_EQ(r.err, failedWrite(t / "mol.kr"));
        EXPECT_EQ(krtest::listDir(t.path()), before);
        for (const auto& [name, to] : c.make) {
            if (to.empty()) {
                EXPECT_EQ(contentOf(t / name + "/inside"), "x");
            } else {
                EXPECT_EQ(krtest::readSymlink(t / name), to);
            }
        }
    }
}

// The new file takes the permission bits, owner and group of the one it
// replaces (another member of the file's group keeps the group); a new file
// gets what a plain create gives.
TEST(KrxWriteKeeps, ModeOwnerAndGroupOfTheReplacedFile) {
    KR_SKIP_UNDER_WINE("POSIX owners and permission bits");
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to other owners needs root";
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
    struct Case {
        const char* name;
        bool old;
        mode_t mode;
        uid_t uid;
        gid_t gid;
        std::vector<std::string> prefix;
        mode_t wantMode;
        uid_t wantUid;
        gid_t wantGid;
    };
    const std::vector<std::string> member = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--groups=4321"};
    const std::vector<std::string> umask027 = {"/bin/sh", "-c", "umask 027; exec \"$0\" \"$@\""};
    const std::vector<Case> cases = {
        {"another owner", true, 0640, 1234, 5678, {}, 0640, 1234, 5678},
        {"executable bits", true, 0755, 0, 0, {}, 0755, 0, 0},
        {"a member of the file's group", true, 0664, 0, 4321, member, 0664, 65534, 4321},
        {"no old file", false, 0, 0, 0, umask027, 0640, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        t.openToAll();
        krtest::writeFile(t / "t.krx", templateText(3));
        krtest::writeFile(t / "mol.xyz", "");
        ::chmod((t / "t.krx").c_str(), 0644);
        ::chmod((t / "mol.xyz").c_str(), 0644);
        if (c.old) {
            krtest::writeFile(t / "mol.kr", kOld);
            ASSERT_EQ(::chown((t / "mol.kr").c_str(), c.uid, c.gid), 0);
            ASSERT_EQ(::chmod((t / "mol.kr").c_str(), c.mode), 0);
        }

        const RunResult r = krx(t.path(), {"t.krx", "--no-run"}, c.prefix);
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(::stat((t / "mol.kr").c_str(), &st), 0);
        EXPECT_EQ(contentOf(t / "mol.kr"), templateText(3));
        EXPECT_EQ(st.st_mode & 07777, c.wantMode);
        EXPECT_EQ(st.st_uid, c.wantUid);
        EXPECT_EQ(st.st_gid, c.wantGid);
    }
}
