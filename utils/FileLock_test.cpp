// The lock a rewrite holds on its file: taken where it can be, never a
// reason to fail, and never in the writer's way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "utils/Platform.h"
#include "utils/UtilsTestSupport.h"

namespace fs = std::filesystem;

namespace {

void put(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

TEST(FileLockTest, OnlyAnExistingRegularFileIsLocked) {
    const fs::path dir = utilstest::freshDir("filelock");
    put(dir / "task.kr", "old\n");
    EXPECT_TRUE(Platform::FileLock(Platform::fromFsPath(dir / "task.kr")).held());
    EXPECT_FALSE(Platform::FileLock(Platform::fromFsPath(dir / "missing.kr")).held());
    EXPECT_FALSE(Platform::FileLock(Platform::fromFsPath(dir)).held());
    EXPECT_FALSE(Platform::FileLock("").held());
    if (!Platform::isWindows()) {
        // A FIFO nobody writes and a device: not locked, and nothing waits.
        ASSERT_EQ(Platform::runShell("mkfifo '" + Platform::fromFsPath(dir / "fifo") + "'"), 0);
        EXPECT_FALSE(Platform::FileLock(Platform::fromFsPath(dir / "fifo")).held());
        EXPECT_FALSE(Platform::FileLock("/dev/null").held());
    }
    fs::remove_all(dir);
}

// The writer runs inside the lock: by rename, and in place for a file with
// a second hard link, whose other name sees the new text.
TEST(FileLockTest, TheWriterWorksWhileTheLockIsHeld) {
    const fs::path dir = utilstest::freshDir("filelock");
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked);
        const fs::path task = dir / "task.kr";
        fs::remove(task);
        fs::remove(dir / "other.kr");
        put(task, "old text that is longer\n");
        if (linked) fs::create_hard_link(task, dir / "other.kr");
        const std::string path = Platform::fromFsPath(task);
        {
            const Platform::FileLock lock(path);
            EXPECT_TRUE(lock.held());
            ASSERT_TRUE(Platform::writeFileAtomically(path, "new\n"));
            EXPECT_EQ(utilstest::readAll(task), "new\n");
        }
        if (linked) {
            EXPECT_EQ(utilstest::readAll(dir / "other.kr"), "new\n");
        }
        // Free again once released, also the file renamed into place.
        EXPECT_TRUE(Platform::FileLock(path).held());
    }
    fs::remove_all(dir);
}

}  // namespace
