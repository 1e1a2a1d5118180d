// krx: turns a template task file and the .xyz file beside it into a task
// file, fills in the define entries the template lacks, and starts run.bat.
//
// Text is UTF-8 throughout (arguments, paths, environment values, messages);
// the platform layer converts where the system wants UTF-16.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace krx {

// ---- define-section completion ----

// Copy without the leading/trailing "C" locale white space (space, \t, \n,
// \v, \f, \r).
std::string trim(const std::string& s);
// Cut at each \n, one \r dropped from the end of each piece; a final \n
// gives no empty last line; "" gives no lines.
std::vector<std::string> split_lines(const std::string& text);
// Lines joined with \n, none after the last.
std::string join_lines(const std::vector<std::string>& lines);

// Names in square brackets, trimmed, reserved names and empty ones left out.
std::set<std::string> extract_placeholders(const std::string& text);

struct DefineBlock {
    bool found;
    std::size_t header_index;
    std::size_t begin_index;
    std::size_t end_index;  // where new entries go
    std::map<std::string, std::string> values;
};

// The top-level (unindented) define: section and its two-space entries.
DefineBlock parse_define_block(const std::string& text);

// The lines that one filled value is written as.
std::vector<std::string> render_define_entry(const std::string& key, const std::string& value);

// Asks at the console for every name, in order; end of input gives empty
// values. One entry per name asked.
std::map<std::string, std::string> prompt_for_missing_variables(const std::vector<std::string>& names);

// The text with entries for `filled` added behind the existing define
// entries (or a new section in front of the text).
std::string merge_defines_into_kr(const std::string& text, const std::map<std::string, std::string>& filled);

// Throws std::range_error when `s` is not valid UTF-8 (names shown in
// messages must decode).
void require_utf8(const std::string& s);

// ---- driver ----

void print_usage();
// Leading "~", "~/..." or "~\..." replaced by the home directory.
std::string expand_tilde(std::string path);
// Extension (with its dot) equal to `ext`, letter case ignored.
bool has_ext_ci(const std::filesystem::path& p, const std::string& ext);
// First free "<name>.bak<stamp>[.<n>]" beside `file`; throws on a failing
// status query.
std::filesystem::path make_backup_name(const std::filesystem::path& file);
// Regular .xyz files (any letter case) of `dir`, sorted; empty when the
// directory cannot be listed.
std::vector<std::filesystem::path> find_xyz_files(const std::filesystem::path& dir);

// The whole program; `args` excludes the program path. Returns the exit status.
int krx_main(const std::vector<std::string>& args);

}  // namespace krx
