/*
 * Pins the size and layout of the sample task text and the whole content of the sample geometry.
 * The task text is first checked as raw bytes, then cut by linesOf into lines that the later
 * checks address by position. Adding or removing a line in the sample therefore shifts the
 * indexes, the trailing-blank table and the counts together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/krdesk.h"

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // Only an unterminated last piece is added here. A text ending in a line feed gains no extra
    // empty line, so 115 line feeds give exactly 115 lines.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

TEST(KrdeskSample, SampleTaskFileShape) {
    const std::string& kr = krkit::sampleTaskText();
    EXPECT_EQ(kr.size(), 2933u);
    EXPECT_EQ(std::count(kr.begin(), kr.end(), '\n'), 115);
    EXPECT_EQ(kr.substr(kr.size() - 4), "d\n\n\n");
    EXPECT_EQ(kr.find('\r'), std::string::npos);
    EXPECT_EQ(kr.find('\t'), std::string::npos);

    const std::vector<std::string> lines = linesOf(kr);
    // ASSERT, not EXPECT: it ends the test on a mismatch, before the fixed indexes up to 114 could
    // read past the end.
    ASSERT_EQ(lines.size(), 115u);
    EXPECT_EQ(lines[0], "#!/home/ostrel/scripts/programs/kelvrun2/build/kelvrun");
    EXPECT_EQ(lines[4], "define: ");
    EXPECT_EQ(lines[14], "$opt");
    EXPECT_EQ(lines[42], "    %mod                # 修改电荷/自旋     ");
    EXPECT_EQ(lines[92],
              "            \"D:\\QVRN\\VSscripts\\.conda\\python.exe\" "
              "\"D:\\ChemicalPrograms\\Glim_Panel\\quick_start.py\" -c glim-panel-config.json");
    EXPECT_EQ(lines[104], "        totmem 91000 ");
    EXPECT_EQ(lines[112], "    end exkwd");
    EXPECT_EQ(lines[113], "");
    EXPECT_EQ(lines[114], "");

    // Exactly these lines end in blanks (1-based numbers, blank counts).
    const std::vector<std::pair<int, int>> trailing = {{5, 1},  {17, 1}, {19, 1}, {25, 1},
                                                       {43, 5}, {86, 1}, {87, 1}, {88, 1},
                                                       {89, 1}, {90, 1}, {105, 1}};
    std::vector<std::pair<int, int>> seen;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        const std::size_t last = l.find_last_not_of(' ');
        // For "define: " the last non-blank is at 6 and the size is 8, so 8 - 6 - 1 gives 1. A
        // line of blanks only has no such position and counts in full; an empty line gives 0 and
        // is not recorded.
        const std::size_t blanks = last == std::string::npos ? l.size() : l.size() - last - 1;
        if (blanks > 0) seen.emplace_back(static_cast<int>(i + 1), static_cast<int>(blanks));
    }
    EXPECT_EQ(seen, trailing);

    // Five task blocks in order.
    std::vector<std::string> blocks;
    for (const std::string& l : lines)
        if (!l.empty() && l[0] == '$') blocks.push_back(l);
    EXPECT_EQ(blocks, (std::vector<std::string>{"$opt", "$N-1", "$N+1", "$CDFT", "$orcatest"}));
}

TEST(KrdeskSample, SampleGeometry) {
    const std::string& xyz = krkit::sampleGeometryText();
    EXPECT_EQ(xyz.size(), 163u);
    EXPECT_EQ(xyz,
              "3\n0 1\n"
              "O                 0.00000000 0.00000000 0.22039400\n"
              "H                 -0.00000000 0.75585400 -0.48157700\n"
              "H                 -0.00000000 -0.75585400 -0.48157700");
}

}  // namespace
