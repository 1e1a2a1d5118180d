// Task-file block operations: block names, copying blocks from the project
// template into task files, and turning quoted block headers back into plain ones.
#include <iostream>
#include <map>
#include <utility>

#include "utils/PathUtils.h"
#include "utils/Platform.h"
#include "utils/StringUtils.h"
#include "utils/TaskUtils.h"

namespace TaskUtils {

namespace {

// `$"name"` names the same block as `$name`.
std::string unquoteName(const std::string& name) {
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') return name.substr(1, name.size() - 2);
    return name;
}

// A header here is a line whose very first character is "$".
bool isHeaderLine(const std::string& line) { return !line.empty() && line[0] == '$'; }

std::string headerName(const std::string& line) {
    return unquoteName(StringUtils::trim(line.substr(1)));
}

struct Block {
    std::string name;
    std::vector<std::string> lines;  // header line first
};

}  // namespace

std::vector<std::string> parseTaskBlocks(const std::string& taskFilePath) {
    std::vector<std::string> names;
    std::string text;
    if (!PathUtils::readTextFile(taskFilePath, text)) return names;
    for (const std::string& raw : StringUtils::split(text, '\n')) {
        const std::string line = StringUtils::trim(raw);
        if (!StringUtils::startsWith(line, "$")) continue;
        const std::string name = unquoteName(StringUtils::trim(line.substr(1)));
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

bool applyTaskBlocksFromProjkr(const std::string& projkrPath, const std::vector<std::string>& blockNames,
                               const std::string& targetPath) {
    std::string projkrText;
    if (!PathUtils::readTextFile(projkrPath, projkrText)) {
        std::cerr << "错误：无法读取.projkr文件: " << projkrPath << std::endl;
        return false;
    }
    // Held to the end of the write: a rewrite beside this one goes after it.
    const Platform::FileLock lock(targetPath);
    std::string targetText;
    bool targetMark = false;
    if (!PathUtils::readTextFile(targetPath, targetText, &targetMark)) {
        std::cerr << "错误：无法读取目标kr文件: " << targetPath << std::endl;
        return false;
    }

    // Project template: one block per name, a later one replacing an earlier.
    std::map<std::string, std::vector<std::string>> source;
    {
        std::vector<std::string>* current = nullptr;
        for (const std::string& line : StringUtils::split(projkrText, '\n')) {
            if (isHeaderLine(line)) {
                const std::string name = headerName(line);
                if (name.empty()) {
                    current = nullptr;
                } else {
                    current = &source[name];
                    current->assign(1, line);
                }
            } else if (current != nullptr) {
                current->push_back(line);
            }
        }
    }

    // Target: every block is kept in file order, also a second block of one
    // name and blocks with an empty header name, so nothing of the user's
    // file is lost. A requested block replaces the first block of its name.
    std::vector<std::string> preamble;
    std::vector<Block> blocks;
    for (const std::string& line : StringUtils::split(targetText, '\n')) {
        if (isHeaderLine(line)) {
            blocks.push_back(Block{headerName(line), {line}});
        } else if (blocks.empty()) {
            preamble.push_back(line);
        } else {
            blocks.back().lines.push_back(line);
        }
    }

    for (const std::string& name : blockNames) {
        const auto found = source.find(name);
        if (found == source.end()) continue;
        bool replaced = false;
        for (Block& block : blocks) {
            if (block.name == name) {
                block.lines = found->second;
                replaced = true;
                break;
            }
        }
        if (!replaced) blocks.push_back(Block{name, found->second});
    }

    std::vector<std::string> out = std::move(preamble);
    for (const Block& block : blocks) {
        // One blank line between blocks, never two.
        if (!out.empty() && !out.back().empty()) out.emplace_back();
        out.insert(out.end(), block.lines.begin(), block.lines.end());
    }
    if (!PathUtils::writeTextFile(targetPath, StringUtils::join(out, "\n"), targetMark)) {
        std::cerr << "错误：无法写入目标kr文件: " << targetPath << std::endl;
        return false;
    }
    return true;
}

bool updateProjectTaskFiles(const std::string& projectDir, const std::string& projkrPath,
                            const std::vector<std::string>& blockNames) {
    const std::vector<std::string> taskDirs = findTaskDirectories(projectDir);
    if (taskDirs.empty()) {
        std::cout << "项目中没有找到任务目录" << std::endl;
        return false;
    }
    std::size_t updated = 0;
    for (const std::string& dir : taskDirs) {
        const std::vector<std::string> taskFiles = PathUtils::listFiles(dir, "*.kr");
        if (taskFiles.empty()) {
            std::cout << "警告：任务目录 " << dir << " 中没有找到kr文件" << std::endl;
            continue;
        }
        const std::string target = PathUtils::joinListedName(dir, taskFiles.front());
        std::cout << "更新任务文件: " << target << std::endl;
        if (applyTaskBlocksFromProjkr(projkrPath, blockNames, target)) {
            ++updated;
        } else {
            std::cerr << "警告：更新任务文件失败: " << target << std::endl;
        }
    }
    std::cout << "完成！成功更新 " << updated << "/" << taskDirs.size() << " 个任务文件" << std::endl;
    return updated > 0;
}

namespace {

// Every `$"x..."` (one or more characters other than a double quote, line
// breaks included, between the quotes) becomes `$x...`. One pass, linear.
std::string unquoteHeaders(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t open = text.find("$\"", pos);
        if (open == std::string::npos) break;
        const std::size_t close = text.find('"', open + 2);
        // Without a closing quote no later `$"` can match either.
        if (close == std::string::npos) break;
        if (close == open + 2) {
            // `$""` does not match here; go on right after the dollar sign.
            out.append(text, pos, open + 1 - pos);
            pos = open + 1;
            continue;
        }
        out.append(text, pos, open + 1 - pos);                 // text and "$"
        out.append(text, open + 2, close - (open + 2));        // inside the quotes
        pos = close + 1;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

}  // namespace

void redoTaskFile(const std::string& taskFilePath) {
    const Platform::FileLock lock(taskFilePath);
    std::string text;
    bool mark = false;
    if (!PathUtils::readTextFile(taskFilePath, text, &mark)) {
        std::cerr << "无法读取文件: " << taskFilePath << std::endl;
        return;
    }
    if (!PathUtils::writeTextFile(taskFilePath, unquoteHeaders(text), mark)) {
        std::cerr << "无法写入文件: " << taskFilePath << std::endl;
        return;
    }
    std::cout << "已重置文件: " << taskFilePath << std::endl;
}

bool clearTaskQuotes(const std::string& taskFilePath, const std::vector<std::string>& blockNames) {
    const Platform::FileLock lock(taskFilePath);
    std::string text;
    bool mark = false;
    if (!PathUtils::readTextFile(taskFilePath, text, &mark)) return false;
    for (const std::string& name : blockNames) {
        text = StringUtils::replace(text, "$\"" + name + "\"", "$" + name);
    }
    return PathUtils::writeTextFile(taskFilePath, text, mark);
}

}  // namespace TaskUtils
