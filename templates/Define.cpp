// -v: writes a define: section into a task file from a variable template.
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "templates/Interactive.h"
#include "templates/TaskFormat.h"
#include "templates/Templates.h"
#include "utils/PathUtils.h"
#include "utils/Platform.h"
#include "utils/StringUtils.h"

namespace krkit {

namespace {

// Bytes that make a define value quoted; nothing else does (not "<", "-",
// "?", a tab or blanks at the ends).
bool needsQuotes(const std::string& value) {
    static const std::string kQuoteChars = ":{}[]#,&*!|>'\"%@`";
    return value.find_first_of(kQuoteChars) != std::string::npos;
}

// The section goes in place of an existing define: section (header line up
// to the first blank or "$" line), or in front of everything.
std::string placeDefineSection(const std::string& content,
                               const std::vector<std::string>& defineLines) {
    const std::vector<std::string> lines = StringUtils::split(content, '\n');
    std::size_t header = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (StringUtils::strip(lines[i]) == "define:") {
            header = i;
            break;
        }
    }
    if (header == lines.size()) {
        return StringUtils::join(defineLines, "\n") + "\n\n" + content;
    }
    std::size_t end = header + 1;
    for (; end < lines.size(); ++end) {
        const std::string t = StringUtils::strip(lines[end]);
        if (t.empty() || t[0] == '$') break;
    }
    std::vector<std::string> out(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(header));
    out.insert(out.end(), defineLines.begin(), defineLines.end());
    out.emplace_back();
    out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(end), lines.end());
    return StringUtils::join(out, "\n");
}

}  // namespace

std::vector<std::string> renderDefineEntry(const std::string& name, const std::string& value) {
    std::vector<std::string> out;
    if (value.empty()) {
        out.push_back("  " + name + ": ");
    } else if (value.find('\n') != std::string::npos) {
        out.push_back("  " + name + ": |");
        for (const std::string& piece : StringUtils::split(value, '\n')) out.push_back("    " + piece);
    } else if (needsQuotes(value)) {
        out.push_back("  " + name + ": \"" + value + "\"");
    } else {
        out.push_back("  " + name + ": " + value);
    }
    return out;
}

void generateDefineForFile(const std::string& taskFile, const std::string& templateName) {
    // From the read to the end of the write: a rewrite beside this one
    // reads this one's result instead of mixing its bytes with it.
    const Platform::FileLock lock(taskFile);
    std::string content;
    bool mark = false;
    if (!PathUtils::readTextFile(taskFile, content, &mark)) {
        std::cerr << "错误: 无法读取文件 " << taskFile << std::endl;
        return;
    }

    const std::vector<std::string> names = taskformat::extractVariables(content);
    if (names.empty()) {
        // Nothing to define: neither the configuration nor the templates are read.
        std::cout << "文件 " << taskFile << " 中没有需要定义的变量" << std::endl;
        return;
    }

    const VariableTemplateManager manager(templateDirectorySetting());
    const VariableTemplate* chosen = nullptr;
    for (const VariableTemplate& t : manager.getTemplates()) {
        if (t.getName() == templateName) {
            chosen = &t;
            break;
        }
    }
    if (chosen == nullptr) {
        std::cerr << "错误: 未找到变量模板 '" << templateName << "'" << std::endl;
        return;
    }

    std::vector<std::string> defineLines{"define:"};
    const std::map<std::string, std::string>& values = chosen->getVariables();
    for (const std::string& name : names) {
        const auto it = values.find(name);
        const std::vector<std::string> entry =
            renderDefineEntry(name, it != values.end() ? it->second : std::string());
        defineLines.insert(defineLines.end(), entry.begin(), entry.end());
    }

    // The writer replaces the file atomically: a failed write leaves it whole.
    if (PathUtils::writeTextFile(taskFile, placeDefineSection(content, defineLines), mark)) {
        std::cout << "已为文件 " << taskFile << " 生成 define 部分（使用变量模板: " << templateName
                  << "）" << std::endl;
    } else {
        std::cerr << "错误: 无法写入文件 " << taskFile << std::endl;
    }
}

}  // namespace krkit
