// kelvrun.conf: search path, reading and parsing, and value lookup with the
// built-in default paths.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace DefaultConfig {

// Built-in defaults, stored unexpanded.
extern const std::string SCRIPTS_PATH;
extern const std::string WFN_EXAMPLES_PATH;
extern const std::string ORCA_TEMPLATES_PATH;
extern const std::string EXTERNAL_SCRIPTS_PATH;
extern const std::string TASK_PATH;
extern const std::string LOG_PATH;
extern const std::string TEMPLATE_PATH;
extern const std::string OTHER_TEMPLATES_PATH;
extern const std::string ORBISEL_PATH;
extern const std::string ENVCONF_PATH;

// The default for one of the ten KELVRUN_*_PATH keys, "" for any other key.
std::string getDefaultValue(const std::string& key);

}  // namespace DefaultConfig

namespace ConfigUtils {

// ".", the executable's directory, home\.kelvrun, "/etc/kelvrun".
std::vector<std::string> getConfigSearchPaths();
// First existing regular file of that name on the search path, or "".
std::string getConfigFilePath(const std::string& fileName);
// Map of the first readable file of that name on the search path (alone).
std::map<std::string, std::string> readConfigFile(const std::string& fileName);
// "key = value" lines; "#" in the first byte is a comment; values expanded.
std::map<std::string, std::string> parseConfigContent(const std::string& content);
// Environment (set and non-empty), else the map's value, else the built-in
// default; the last two expanded.
std::string getConfigValue(const std::string& key, const std::map<std::string, std::string>& config);
// The directory setting every mode resolves on its own: the environment
// variable when set (even empty, unexpanded), else that key of kelvrun.conf
// (expanded), else `fallback` unchanged. Reads kelvrun.conf on each call.
std::string lookupSetting(const std::string& key, const std::string& fallback);

}  // namespace ConfigUtils
