// Readers of the task-file format (.kr, .projkr, .krx) used by the template
// library and the block merger. Hand-written scanners, linear in the input.
//
// Which function serves which reader:
//   parseTemplateBlocks   -> krkit::TaskTemplate::parseTaskBlocks
//                            (map name -> block text; later same name wins)
//   parseMergerBlocks     -> krkit::TaskBlockMerger::parseTaskBlocks
//                            (block texts in file order, each stripped)
//   isSectionHeader, sectionKey, findSectionRange, getSectionElements
//                         -> krkit::TaskBlockMerger::findSectionRange,
//                            getSectionElements and the merger's section test
//   extractVariables      -> krkit::TaskTemplate::extractVariables, and the
//                            placeholder collection of generateDefineForFile
//                            and of the selector's define section
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace krkit {
namespace taskformat {

// Position value for "no such section" (all bits set).
constexpr std::size_t npos = static_cast<std::size_t>(-1);

// Template block reading. Lines are cut on "\n" (StringUtils::split). Empty
// lines and lines whose first byte is "#" are dropped; a line whose first
// byte is "$" opens a block named by the stripped rest of the line (a name
// that strips to "" opens no block: its lines are dropped up to the next
// header). Each block text is its header line as written plus its lines,
// joined with "\n", no final "\n", not stripped (CRs stay). Lines before the
// first header are dropped. A later block of the same name replaces the
// earlier one.
std::map<std::string, std::string> parseTemplateBlocks(const std::string& text);

// Merger's block reading. Same line tests as above, but every "$" line opens
// a block (also "$" alone), blocks of the same name stay separate, and each
// block text is stripped as a whole (StringUtils::strip). File order.
std::vector<std::string> parseMergerBlocks(const std::string& text);

// A line is a section header when its stripped text is not empty and begins
// with "%". Indented %-lines of %extrakeywords content count as well.
bool isSectionHeader(const std::string& line);

// Where a task-file line splits into its first word and the rest: the first
// space or tab (files saved by some editors separate with tabs), or npos.
std::size_t firstBlank(const std::string& text);

// The stripped line up to (not including) its first space or tab; the whole
// stripped line when it holds neither.
std::string sectionKey(const std::string& line);

// Locates the section `key` in a block's lines (header line first): `start`
// is the first section header with that key, `end` the next section header
// after it or lines.size(). False and both set to npos when absent.
bool findSectionRange(const std::vector<std::string>& lines, const std::string& key,
                      std::size_t& start, std::size_t& end);

// The stripped, non-empty lines strictly between `start` and `end` (and below
// lines.size()), in order. Nothing when start is npos / out of range or
// end <= start + 1.
std::vector<std::string> getSectionElements(const std::vector<std::string>& lines,
                                            std::size_t start, std::size_t end);

// True for the names the task engine fills itself: inputname, taskname,
// rootname, originname (case-sensitive).
bool isReservedPlaceholder(const std::string& name);

// Placeholder collection over a whole text: the leftmost-first matches of
// "\[([^\]]+)\]", each capture stripped; empty and reserved names skipped;
// result sorted by byte value, each name once.
std::vector<std::string> extractVariables(const std::string& text);

}  // namespace taskformat
}  // namespace krkit
