// A full disk in miniature: a small tmpfs mounted for one test.
#pragma once

#include <string>

namespace krtest {

// Mounts a tmpfs of `size` (mount's form, "64k") with `inodes` inodes on
// `dir`, and unmounts it when the object goes. What `dir` held already is
// copied onto the new file system (links and modes kept), so a test lays
// out its tree first and then puts one directory of it on a small disk.
// Where mounting is refused, mounted() is false and why() says so: the
// test should skip.
class SmallDisk {
public:
    SmallDisk(const std::string& dir, const std::string& size, int inodes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Mounted, with what `dir` held on it.
    bool ready() const { return mounted_ && why_.empty(); }
    const std::string& why() const { return why_; }

    // Gives the file system a new size (mount's form), keeping its files.
    bool resize(const std::string& size);

    // Takes every free block, and with `inodes` every free inode too, with
    // files named "zz-fill-<n>" (no finder takes them).
    void fill(bool inodes);
    // Gives the space back.
    void unfill();

private:
    std::string dir_;
    bool mounted_ = false;
    std::string why_;
    int fillers_ = 0;
};

}  // namespace krtest
