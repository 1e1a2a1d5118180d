#include "utils/ConfigUtils.h"

#include "utils/EnvUtils.h"
#include "utils/PathUtils.h"
#include "utils/StringUtils.h"

namespace DefaultConfig {

const std::string SCRIPTS_PATH = "~/.kelvrun/scripts";
const std::string WFN_EXAMPLES_PATH = "~/.kelvrun/multiwfn_templates";
const std::string ORCA_TEMPLATES_PATH = "~/.kelvrun/orca_templates";
const std::string EXTERNAL_SCRIPTS_PATH = "~/.kelvrun/external";
const std::string TASK_PATH = ".";
const std::string LOG_PATH = ".";
const std::string TEMPLATE_PATH = "~/.kelvrun/kr_templates";
const std::string OTHER_TEMPLATES_PATH = "~/.kelvrun/other_templates";
const std::string ORBISEL_PATH = "";
const std::string ENVCONF_PATH = "~/.kelvrun/envs";

std::string getDefaultValue(const std::string& key) {
    if (key == "KELVRUN_SCRIPTS_PATH") return SCRIPTS_PATH;
    if (key == "KELVRUN_WFN_EXAMPLES_PATH") return WFN_EXAMPLES_PATH;
    if (key == "KELVRUN_ORCA_TEMPLATES_PATH") return ORCA_TEMPLATES_PATH;
    if (key == "KELVRUN_EXTERNAL_SCRIPTS_PATH") return EXTERNAL_SCRIPTS_PATH;
    if (key == "KELVRUN_TASK_PATH") return TASK_PATH;
    if (key == "KELVRUN_LOG_PATH") return LOG_PATH;
    if (key == "KELVRUN_TEMPLATE_PATH") return TEMPLATE_PATH;
    if (key == "KELVRUN_OTHER_TEMPLATES_PATH") return OTHER_TEMPLATES_PATH;
    if (key == "KELVRUN_ORBISEL_PATH") return ORBISEL_PATH;
    if (key == "KELVRUN_ENVCONF_PATH") return ENVCONF_PATH;
    return std::string();
}

}  // namespace DefaultConfig

namespace ConfigUtils {

// The order is the precedence, since both file lookups stop at their first hit. An unknown
// executable or home directory drops its entry, so positions in the list are not fixed.
std::vector<std::string> getConfigSearchPaths() {
    std::vector<std::string> paths;
    paths.emplace_back(".");
    const std::string exeDir = EnvUtils::getExecutableDir();
    if (!exeDir.empty()) paths.push_back(exeDir);
    const std::string home = EnvUtils::getHomeDir();
    if (!home.empty()) paths.push_back(PathUtils::joinPath(home, ".kelvrun"));
    paths.emplace_back("/etc/kelvrun");
    return paths;
}

std::string getConfigFilePath(const std::string& fileName) {
    for (const std::string& dir : getConfigSearchPaths()) {
        const std::string candidate = PathUtils::joinPath(dir, fileName);
        // Existence is enough here, whereas readConfigFile also needs the read to succeed and
        // moves on if it fails. For an unreadable file the two can therefore settle on different
        // directories.
        if (PathUtils::fileExists(candidate)) return candidate;
    }
    return std::string();
}

std::map<std::string, std::string> readConfigFile(const std::string& fileName) {
    for (const std::string& dir : getConfigSearchPaths()) {
        const std::string candidate = PathUtils::joinPath(dir, fileName);
        std::string content;
        if (PathUtils::fileExists(candidate) && PathUtils::readTextFile(candidate, content))
            return parseConfigContent(content);
    }
    return {};
}

std::map<std::string, std::string> parseConfigContent(const std::string& content) {
    std::map<std::string, std::string> config;
    for (const std::string& line : StringUtils::split(content, '\n')) {
        // The test sees the line before stripping, so an indented "  #b=2" is no comment and
        // yields the key "#b".
        if (line.empty() || line[0] == '#') continue;
        // The first "=" splits the line: "a = b = c" gives key "a" and value "b = c".
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = StringUtils::strip(line.substr(0, eq));
        const std::string value = StringUtils::strip(line.substr(eq + 1));
        // Assignment lets a repeated key overwrite the earlier one, so "k=1" then "k=2" leaves
        // "2".
        config[key] = EnvUtils::expandVariables(value);
    }
    return config;
}

std::string getConfigValue(const std::string& key, const std::map<std::string, std::string>& config) {
    // With "" as the default, an unset and an empty variable look the same and both fall through
    // to the map.
    const std::string env = EnvUtils::get(key, "");
    if (!env.empty()) return env;
    const auto it = config.find(key);
    if (it != config.end()) return EnvUtils::expandVariables(it->second);
    return EnvUtils::expandVariables(DefaultConfig::getDefaultValue(key));
}

std::string lookupSetting(const std::string& key, const std::string& fallback) {
    const std::map<std::string, std::string> config = readConfigFile("kelvrun.conf");
    const auto it = config.find(key);
    // EnvUtils::get falls back just for an unset variable, so an empty one wins over the file
    // here.
    return EnvUtils::get(key, it != config.end() ? it->second : fallback);
}

}  // namespace ConfigUtils
