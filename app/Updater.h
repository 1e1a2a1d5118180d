#pragma once

#include <string>

namespace krkit {

// -u / --update: prune completion marks and re-run the engine, or run user
// scripts, in the chosen block directories of the project in the working
// directory. The argument is accepted for the command line but not used.
void updateMode(const std::string& unusedArgument);

}  // namespace krkit
