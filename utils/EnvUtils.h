// Environment access, home/temp/executable directories, expansion of "~",
// "$HOME", "$USER" and "$PWD", and prefix scans of the environment.
#pragma once

#include <map>
#include <string>

namespace EnvUtils {

// The variable's value when set (also when empty), else `defaultValue`.
std::string get(const std::string& name, const std::string& defaultValue = "");
// With overwrite false an existing variable is kept (result true).
bool set(const std::string& name, const std::string& value, bool overwrite = true);
bool exists(const std::string& name);

std::string getExecutableDir();
// USERPROFILE, else HOMEDRIVE+HOMEPATH, else "" (HOME is not consulted).
std::string getHomeDir();
// TEMP, else TMP, else ".".
std::string getTempDir();

// Expands a leading "~", then "$HOME", "$USER" and "$PWD", in that order.
std::string expandVariables(const std::string& text);

// Every variable whose name starts with `prefix`, keyed without the prefix.
std::map<std::string, std::string> getWithPrefix(const std::string& prefix);

// `second`, overlaid by `first`, then by the environment (prefix + key).
std::map<std::string, std::string> loadConfig(const std::map<std::string, std::string>& first,
                                              const std::string& prefix,
                                              const std::map<std::string, std::string>& second);

}  // namespace EnvUtils
