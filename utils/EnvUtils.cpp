/*
 * Reads and writes environment variables through Platform, finds the home, temporary and
 * executable directories, and expands "~", "$HOME", "$USER" and "$PWD" in text. Lookups come in
 * two kinds: get, exists and loadConfig count an empty variable as set, while the directory
 * searches and "$USER" go through nonEmptyVar and treat it as missing. Nothing is cached, so a
 * change to the environment shows in the next call.
 */
#include "utils/EnvUtils.h"

#include "utils/PathUtils.h"
#include "utils/Platform.h"
#include "utils/StringUtils.h"

namespace EnvUtils {

namespace {

bool lookup(const std::string& name, std::string& value) {
    return Platform::getEnv(name, value);
}

std::string nonEmptyVar(const char* name) {
    std::string v;
    return lookup(name, v) ? v : std::string();
}

}  // namespace

std::string get(const std::string& name, const std::string& defaultValue) {
    std::string value;
    return lookup(name, value) ? value : defaultValue;
}

bool set(const std::string& name, const std::string& value, bool overwrite) {
    // A variable that is set but empty also counts as existing and is kept; leaving it alone is
    // reported as success.
    if (!overwrite && exists(name)) return true;
    return Platform::setEnv(name, value);
}

bool exists(const std::string& name) {
    std::string value;
    return lookup(name, value);
}

std::string getExecutableDir() {
    const std::string exe = Platform::executablePath();
    if (exe.empty()) return PathUtils::getCurrentDirectory();
    return PathUtils::getDirname(exe);
}

std::string getHomeDir() {
    const std::string profile = nonEmptyVar("USERPROFILE");
    if (!profile.empty()) return profile;
    const std::string drive = nonEmptyVar("HOMEDRIVE");
    const std::string homePath = nonEmptyVar("HOMEPATH");
    // Both halves are needed, and they are joined without a separator because HOMEPATH starts with
    // one: "C:" and "\Users\me" give "C:\Users\me".
    if (!drive.empty() && !homePath.empty()) return drive + homePath;
    return Platform::platformHomeDir();
}

std::string getTempDir() {
    std::string dir = nonEmptyVar("TEMP");
    if (!dir.empty()) return dir;
    dir = nonEmptyVar("TMP");
    if (!dir.empty()) return dir;
    return ".";
}

// The passes run in order on the same string, so text put in by an earlier one is scanned by the
// later ones: a "$USER" inside the home path is expanded too. A form such as "~name" is left as it
// is.
std::string expandVariables(const std::string& text) {
    std::string result = text;

    // A leading "~" alone or followed by a separator.
    if (!result.empty() && result[0] == '~') {
        const std::string home = getHomeDir();
        if (!home.empty()) {
            if (result.size() == 1) {
                result = home;
            } else if (result[1] == '/' || result[1] == '\\') {
                // Dropping both "~" and its separator lets joinPath supply its own.
                const std::string rest = result.substr(2);
                result = rest.empty() ? home : PathUtils::joinPath(home, rest);
            }
        }
    }

    // "$HOME": replaced also by an empty home directory.
    for (std::size_t pos = result.find("$HOME"); pos != std::string::npos;
         pos = result.find("$HOME", pos)) {
        const std::string home = getHomeDir();
        result.replace(pos, 5, home);
        // Skipping the inserted text keeps the loop finite when the home path itself contains
        // "$HOME". The match is plain text with no check for the end of a name, so "$HOMEX"
        // becomes the home path followed by "X".
        pos += home.size();
    }

    // "$USER": left in place from the first occurrence on when USER is unknown.
    for (std::size_t pos = result.find("$USER"); pos != std::string::npos;
         pos = result.find("$USER", pos)) {
        const std::string user = nonEmptyVar("USER");
        // `pos` has not moved, so going on would find the same occurrence forever.
        if (user.empty()) break;
        result.replace(pos, 5, user);
        pos += user.size();
    }

    // "$PWD"
    for (std::size_t pos = result.find("$PWD"); pos != std::string::npos;
         pos = result.find("$PWD", pos)) {
        const std::string cwd = PathUtils::getCurrentDirectory();
        result.replace(pos, 4, cwd);
        pos += cwd.size();
    }
    return result;
}

std::map<std::string, std::string> getWithPrefix(const std::string& prefix) {
    std::map<std::string, std::string> result;
    for (const std::string& entry : Platform::environmentBlock()) {
        if (entry.empty() || entry[0] == '=') continue;  // per-drive directories on Windows
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = entry.substr(0, eq);
        if (!StringUtils::startsWith(name, prefix)) continue;
        // The key loses the prefix and the value keeps any further "=": with prefix "KR_",
        // "KR_A=x=y" is stored as "A" with "x=y".
        result[name.substr(prefix.size())] = entry.substr(eq + 1);
    }
    return result;
}

// Precedence rises from `second` through `first` to the environment. The environment can replace
// values but adds no keys: a prefixed variable whose name is in neither map is ignored. One that
// is set but empty still overrides.
std::map<std::string, std::string> loadConfig(const std::map<std::string, std::string>& first,
                                              const std::string& prefix,
                                              const std::map<std::string, std::string>& second) {
    std::map<std::string, std::string> result = second;
    for (const auto& kv : first) result[kv.first] = kv.second;
    for (auto& kv : result) {
        std::string value;
        if (lookup(prefix + kv.first, value)) kv.second = value;
    }
    return result;
}

}  // namespace EnvUtils
