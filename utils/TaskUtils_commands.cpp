#include "utils/TaskUtils.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "utils/PathUtils.h"
#include "utils/Platform.h"
#include "utils/StringUtils.h"

namespace TaskUtils {

namespace {

bool isNumberSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Leading white space, an optional sign, then decimal digits as far as they
// go; the rest is ignored. No digit, or a value outside int, is no number.
bool readNumber(const std::string& text, int& value) {
    std::size_t i = 0;
    while (i < text.size() && isNumberSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t firstDigit = i;
    std::int64_t magnitude = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // After an overflow the remaining digits are still consumed but no longer added, so
        // 99999999999999999999 cannot overflow the 64-bit sum.
        if (!overflow) {
            magnitude = magnitude * 10 + (text[i] - '0');
            // The limit is one above INT_MAX because INT_MIN has that magnitude: "-2147483648" is
            // accepted, while "2147483648" passes here and fails the signed check below.
            if (magnitude > static_cast<std::int64_t>(INT_MAX) + 1) overflow = true;
        }
    }
    if (i == firstDigit || overflow) return false;
    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT_MAX || signedValue < INT_MIN) return false;
    value = static_cast<int>(signedValue);
    return true;
}

}  // namespace

namespace {

CommandEnd runThroughShell(const std::string& command) {
    if (StringUtils::trim(command).empty()) return CommandEnd::Failed;
    const int status = Platform::runShell(command);
    if (status == 0) return CommandEnd::Succeeded;
    return Platform::shellStatusIsInterrupt(status) ? CommandEnd::Interrupted : CommandEnd::Failed;
}

}  // namespace

bool runSystemCommand(const std::string& command) { return runThroughShell(command) == CommandEnd::Succeeded; }

std::string quoteShellArgument(const std::string& text) {
    return Platform::quoteForShell(text);
}

CommandEnd runCommandIn(const std::string& directory, const std::string& command) {
    if (StringUtils::trim(command).empty()) return CommandEnd::Failed;
    const std::string previous = Platform::workingDirectory();
    if (previous.empty()) return CommandEnd::Failed;
    if (!Platform::changeDirectory(directory)) return CommandEnd::Failed;
    const CommandEnd end = runThroughShell(command);
    // Failing to switch back is not the command's failure; we stay put.
    Platform::changeDirectory(previous);
    return end;
}

bool executeCommand(const std::string& directory, const std::string& command) {
    return runCommandIn(directory, command) == CommandEnd::Succeeded;
}

std::string showWithValues(const std::string& typed, const std::vector<CommandValue>& values) {
    std::string out;
    std::size_t pos = 0;
    for (const CommandValue& v : values) {
        out.append(typed, pos, v.begin - pos);
        out += v.value;
        pos = v.end;
    }
    out.append(typed, pos, std::string::npos);
    return out;
}

CommandEnd runWithValuesIn(const std::string& directory, const std::string& typed,
                           const std::vector<CommandValue>& values, std::string& refusal) {
    std::vector<Platform::ShellValue> at;
    at.reserve(values.size());
    for (const CommandValue& v : values) at.push_back({v.begin, v.end, v.value});
    const Platform::ShellCommand command = Platform::commandWithValues(typed, at);
    refusal = command.refusal;
    if (!refusal.empty()) return CommandEnd::Failed;

    // The values are the child's alone: what was there before comes back.
    struct Saved {
        std::string name;
        bool was = false;
        std::string value;
    };
    std::vector<Saved> saved;
    auto restore = [&saved]() {
        for (const Saved& s : saved) {
            if (s.was) {
                Platform::setEnv(s.name, s.value);
            } else {
                Platform::unsetEnv(s.name);
            }
        }
    };
    for (const auto& entry : command.environment) {
        Saved s;
        s.name = entry.first;
        s.was = Platform::getEnv(entry.first, s.value);
        saved.push_back(s);
        if (!Platform::setEnv(entry.first, entry.second)) {
            restore();
            refusal = "a name could not be handed to the command in the environment";
            return CommandEnd::Failed;
        }
    }
    const CommandEnd end = runCommandIn(directory, command.line);
    restore();
    return end;
}

std::vector<int> getUserSelection(const std::string& prompt, int count) {
    std::cout << prompt << std::endl;
    std::cout << "Input index (e.g. 1 2 3 or 1,2,3): " << std::flush;
    std::string line;
    std::vector<int> chosen;
    if (!Platform::readLine(line) || line.empty()) return chosen;
    std::replace(line.begin(), line.end(), ',', ' ');
    for (const std::string& raw : StringUtils::split(line, ' ')) {
        const std::string piece = StringUtils::trim(raw);
        int n = 0;
        if (piece.empty() || !readNumber(piece, n)) continue;
        if (n >= 1 && n <= count) chosen.push_back(n - 1);
    }
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    return chosen;
}

std::string selectTaskFile(const std::string& directory) {
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    std::vector<std::string> names;
    try {
        fs::path dir;
        if (!Platform::toFsPath(directory, dir)) {
            throw fs::filesystem_error("invalid path text", std::make_error_code(std::errc::illegal_byte_sequence));
        }
        std::error_code ec;
        for (const fs::directory_entry& entry : PathUtils::orderedEntries(dir, ec)) {
            const std::string name = Platform::fromFsPath(entry.path().filename());
            const std::size_t dot = name.rfind('.');
            if (dot == std::string::npos || name.compare(dot, std::string::npos, ".kr") != 0) continue;
            paths.push_back(Platform::fromFsPath(entry.path()));
            Platform::rememberListedName(paths.back(), dir, name);
            names.push_back(name);
        }
        if (ec) throw fs::filesystem_error("directory iterator cannot open directory", dir, ec);
    } catch (const fs::filesystem_error& e) {
        std::cerr << "文件系统错误: " << e.what() << std::endl;
        return "";
    }
    if (paths.empty()) {
        std::cerr << "错误：未找到.kr文件" << std::endl;
        return "";
    }
    if (paths.size() == 1) return paths[0];

    std::cout << "\n找到多个kr文件:" << std::endl;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::cout << (i + 1) << ". " << names[i] << "\n";
    }
    for (;;) {
        std::cout << "\n请选择要使用的kr文件 (输入序号): " << std::flush;
        std::string line;
        if (!Platform::readLine(line)) return "";
        int n = 0;
        if (readNumber(line, n) && n >= 1 && static_cast<std::size_t>(n) <= paths.size()) {
            return paths[static_cast<std::size_t>(n) - 1];
        }
        std::cout << "无效的选择，请重试" << std::endl;
    }
}

}  // namespace TaskUtils
