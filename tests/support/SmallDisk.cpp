/*
 * Puts a tmpfs in place of a directory by moving the directory aside, mounting and copying the
 * contents back. mounted_ and why_ record how far that got, and a failed copy leaves both set.
 * Filling and unfilling share the counter fillers_, which numbers the filler files so that they
 * can be found again.
 */
#include "support/SmallDisk.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace krtest {

SmallDisk::SmallDisk(const std::string& dir, const std::string& size, int inodes) : dir_(dir) {
    std::error_code ec;
    const std::string aside = dir + ".before-mount";
    const bool had = std::filesystem::exists(dir, ec);
    if (had && ::rename(dir.c_str(), aside.c_str()) != 0) {
        why_ = "cannot move " + dir + " aside";
        return;
    }
    std::filesystem::create_directories(dir, ec);
    const std::string options = "size=" + size + ",nr_inodes=" + std::to_string(inodes) + ",mode=0755";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0) {
        mounted_ = true;
    } else {
        why_ = std::string("cannot mount a small tmpfs here (") + std::strerror(errno) + ")";
    }
    if (!had) return;
    // Without a mount the new, empty directory makes way and the original returns to its place.
    if (!mounted_) {
        std::filesystem::remove(dir, ec);
        ::rename(aside.c_str(), dir.c_str());
        return;
    }
    // The "/." copies the contents, hidden entries included, instead of the directory itself. The
    // set-aside tree is deleted only after the copy succeeded.
    const std::string copy = "cp -a '" + aside + "/.' '" + dir + "/' && rm -rf '" + aside + "'";
    if (std::system(copy.c_str()) != 0) why_ = "cannot copy " + dir + " onto the small disk";
}

SmallDisk::~SmallDisk() {
    // A lazy unmount works even while a process still has files open there.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

bool SmallDisk::resize(const std::string& size) {
    const std::string options = "size=" + size;
    return mounted_ && ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
}

void SmallDisk::fill(bool inodes) {
    static const std::vector<char> block(4096, 'f');
    const std::string name = dir_ + "/zz-fill-" + std::to_string(fillers_++);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        // Whatever is left below a whole block.
        while (::write(fd, block.data(), 1) > 0) {
        }
        ::close(fd);
    }
    // Empty files use up inodes without needing data blocks, until open fails.
    while (inodes) {
        const std::string more = dir_ + "/zz-fill-" + std::to_string(fillers_++);
        const int f = ::open(more.c_str(), O_WRONLY | O_CREAT, 0644);
        if (f < 0) break;
        ::close(f);
    }
}

void SmallDisk::unfill() {
    // The count may include a name whose open failed; unlinking that one does nothing.
    for (int n = 0; n < fillers_; ++n) ::unlink((dir_ + "/zz-fill-" + std::to_string(n)).c_str());
    fillers_ = 0;
}

}  // namespace krtest
