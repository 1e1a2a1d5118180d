#pragma once

#include <string>

namespace krkit {

// -u / --update: prune completion marks and re-run the engine, or run user
// scripts, in the chosen block directories of the project in the working
// directory. The argument is accepted for the command line but not used.
// Gives the exit status: 0, or TaskUtils::kInterruptedStatus when Ctrl-C
// stopped a command of the run.
int updateMode(const std::string& unusedArgument);

}  // namespace krkit
