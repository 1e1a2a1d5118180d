#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/krdesk.h"

namespace krkit {

// <xxx.projkr> -n <block> [--exec ...] [--collect ...]: run a command in, or
// collect files from, one block directory of every molecule. Returns the exit
// status (0, 1 or 2).
int runProjkrMode(ProjkrCliOptions options, const std::string& programName);

// Glob or relative path in slash form: '/' separators, no leading '/' or './'.
std::string normalizeToSlash(std::string text);

// Names (slash form, relative to directory) selected by one glob; sorted,
// unique. A glob without '/' looks at one level; with '/' the whole tree is
// walked; a trailing '/' keeps directories only.
std::vector<std::string> listFilesByGlob(const std::string& directory,
                                         const std::string& pattern);

// Copy a file or a tree (platform paths) to target, replacing what is there. Links to
// directories become empty directories; other links are re-created.
// With `overwrite` false an existing target is left alone and the copy fails;
// this program always passes true.
bool copyRecursive(const std::filesystem::path& source,
                   const std::filesystem::path& target, bool overwrite = true);

}  // namespace krkit
