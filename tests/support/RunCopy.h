// Runs a copy of a program under test (placed by the test, e.g. beside files
// it should find next to itself) the way runKrdesk/runKrx run theirs: under
// Wine through wine with the shared prefix.
#pragma once

#include "support/ProcessRunner.h"

#include <string>

namespace krtest {

// Copies the program under test (krxPath() / krdeskPath()) into `dir` and
// returns the copy's path.
std::string copyProgramTo(const std::string& programPath, const std::string& dir);

// Runs `program` like runKrx does.
RunResult runCopy(const std::string& program, const RunOptions& options);

// The path that a Windows program under Wine sees for a Linux path
// ("Z:" and backslashes); the path unchanged when not under Wine.
std::string hostPath(const std::string& linuxPath);

// The Wine prefix the Windows programs run in (its drive_c is their C:).
std::string winePrefix();

}  // namespace krtest
