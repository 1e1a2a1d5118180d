/*
 * Tests three krx helpers: the extension check that ignores case, the search for .xyz files in a
 * directory, and the choice of a free backup name. Tests that need real files build them in a
 * Scratch directory, which appears on construction and is removed with its contents on
 * destruction. File names are compared as UTF-8 text, obtained through krx::from_path.
 */
#include "krx.h"
#include "krx_platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class Scratch {
public:
    Scratch() {
        static std::atomic<int> n{0};
        const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
        // The tick keeps separate runs apart and the counter separates objects made within one
        // tick.
        path_ = fs::temp_directory_path() / ("krxunit." + std::to_string(tick) + "." + std::to_string(n++));
        fs::create_directories(path_);
    }
    ~Scratch() {
        // With an error_code a failed removal is ignored; a throw from a destructor would end the
        // whole test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path touch(const std::string& name) const {
        fs::path p = path_ / krx::to_path(name);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned.
        std::ofstream(p, std::ios::binary) << "x";
        return p;
    }

private:
    fs::path path_;
};

}  // namespace

TEST(KrxExt, ComparesTheLastExtensionIgnoringCase) {
    struct Case {
        const char* name;
        bool want;
    };
    // A name that consists of the extension alone, such as .xyz, does not match, and in
    // mol.xyz.bak only .bak counts.
    const Case cases[] = {
        {"mol.xyz", true}, {"MOL.XYZ", true}, {"a.b.Xyz", true}, {"dir/sub.d/m.xyz", true},
        {".xyz", false},   {"xyz", false},    {"mol.xyz.bak", false}, {"mol.xy", false},
        {"mol.", false},   {"mol.xyzz", false}, {".", false}, {"..", false},
    };
    for (const Case& c : cases) EXPECT_EQ(krx::has_ext_ci(krx::to_path(c.name), ".xyz"), c.want) << c.name;
    EXPECT_TRUE(krx::has_ext_ci(krx::to_path("t.KR"), ".kr"));
}

TEST(KrxFindXyz, TakesRegularXyzFilesSorted) {
    Scratch s;
    s.touch("b.xyz");
    s.touch("A.xyz");
    s.touch("C.XYZ");
    s.touch(".xyz");
    s.touch("notes.txt");
    // A directory must be left out even though its name matches.
    fs::create_directory(s.path() / "dir.xyz");
    std::vector<std::string> names;
    for (const fs::path& p : krx::find_xyz_files(s.path())) names.push_back(krx::from_path(p.filename()));
    // The order is by byte value, so 'C' (0x43) comes before 'b' (0x62).
    EXPECT_EQ(names, (std::vector<std::string>{"A.xyz", "C.XYZ", "b.xyz"}));
    EXPECT_TRUE(krx::find_xyz_files(s.path() / "missing").empty());
}

TEST(KrxBackupName, StampThenCounterOnTheBaseName) {
    Scratch s;
    const fs::path kr = s.touch("mol.kr");
    const fs::path first = krx::make_backup_name(kr);
    EXPECT_EQ(first.parent_path(), kr.parent_path());
    const std::string name = krx::from_path(first.filename());
    // mol.kr.bakYYYYMMDD-HHMMSS
    ASSERT_EQ(name.size(), std::string("mol.kr.bak").size() + 15) << name;
    EXPECT_EQ(name.substr(0, 10), "mol.kr.bak");
    const std::string stamp = name.substr(10);
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        // Eight date digits, the dash at index 8 and six time digits make up the 15 characters.
        if (i == 8) {
            EXPECT_EQ(stamp[i], '-');
        } else {
            EXPECT_TRUE(stamp[i] >= '0' && stamp[i] <= '9') << stamp;
        }
    }
    // Occupy the stamp (and .1) for every second the test may straddle.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const fs::path base = krx::make_backup_name(kr);
        const std::string b = krx::from_path(base.filename());
        if (b.size() != name.size()) continue;  // already counting: stamp taken
        s.touch(b);
        s.touch(b + ".1");
        // With the bare stamp and .1 both taken, a call within the same second has to arrive at
        // .2.
        const fs::path next = krx::make_backup_name(kr);
        const std::string n = krx::from_path(next.filename());
        if (n.substr(0, b.size()) != b) continue;  // the second changed in between
        EXPECT_EQ(n, b + ".2");
        return;
    }
    FAIL() << "clock kept changing";
}
