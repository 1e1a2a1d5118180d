// Template library: loading the .kr files of a template directory, their
// categories, and the two listings (-l, -c).
#include "templates/Templates.h"

#include <iostream>
#include <set>
#include <system_error>

#include "templates/TaskFormat.h"
#include "utils/PathUtils.h"
#include "utils/Platform.h"

namespace krkit {

namespace {

// A path in a message: in double quotes, with backslashes and quotes escaped.
std::string quotePath(const std::string& path) {
    std::string out;
    out.reserve(path.size() + 2);
    out += '"';
    for (char c : path) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Extension of a final name: from its last "." on; ".kr" is its own
// extension, "." and ".." have none.
std::string extensionOf(const std::string& name) {
    if (name == "." || name == "..") return std::string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::string();
    return name.substr(dot);
}

[[noreturn]] void walkError(const std::string& what, const std::string& path,
                            const std::error_code& ec) {
    throw TemplateWalkError("遍历模板目录失败 " + quotePath(path) + ": " + what + ": " +
                            ec.message());
}

}  // namespace

// ---- TaskTemplate ----

TaskTemplate::TaskTemplate(const std::string& name_, const std::string& content_,
                           const std::string& category_)
    : name(name_), content(content_), category(category_) {
    variables = extractVariables();
    taskBlocks = parseTaskBlocks();
}

std::string TaskTemplate::render() const { return content; }

std::vector<std::string> TaskTemplate::extractVariables() const {
    return taskformat::extractVariables(content);
}

std::map<std::string, std::string> TaskTemplate::parseTaskBlocks() const {
    return taskformat::parseTemplateBlocks(content);
}

std::string TaskTemplate::joinStrings(const std::vector<std::string>& parts,
                                      const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// ---- TemplateManager ----

TemplateManager::TemplateManager(const std::string& dir) : templateDirText(dir) {
    loadTemplates();
}

void TemplateManager::loadTemplates() {
    namespace fs = std::filesystem;
    if (!Platform::toFsPath(templateDirText, templateDir)) {
        throw TemplateWalkError("模板目录路径不是有效的 UTF-8: " + quotePath(templateDirText));
    }

    std::error_code ec;
    const fs::file_status st = fs::status(templateDir, ec);
    if (st.type() == fs::file_type::not_found || (!ec && !fs::is_directory(st))) {
        std::cerr << "模板目录不存在: " << quotePath(templateDirText) << std::endl;
        return;
    }
    if (ec) walkError("无法读取状态", templateDirText, ec);

    fs::recursive_directory_iterator it(templateDir, ec);
    if (ec) walkError("无法打开目录", templateDirText, ec);
    const fs::path rootName = templateDir.filename();

    for (const fs::recursive_directory_iterator end; it != end;) {
        const fs::path& entryPath = it->path();
        const std::string finalName = Platform::fromFsPath(entryPath.filename());
        if (extensionOf(finalName) == ".kr") {
            std::string pathText;
            try {
                pathText = Platform::fromFsPath(entryPath);
                if (!Platform::isValidUtf8(pathText)) {
                    throw std::runtime_error("文件名不是有效的 UTF-8");
                }
                const fs::path parentName = entryPath.parent_path().filename();
                const std::string category =
                    parentName == rootName ? std::string("General")
                                           : Platform::fromFsPath(parentName);
                std::string content;
                if (PathUtils::readFileToString(pathText, content)) {
                    const std::string stem = finalName.substr(0, finalName.size() - 3);
                    templates.emplace_back(stem, content, category);
                }
            } catch (const std::exception& e) {
                std::cerr << "加载模板失败 " << quotePath(pathText) << ": " << e.what()
                          << std::endl;
            }
        }
        const std::string current = Platform::fromFsPath(entryPath);
        it.increment(ec);
        if (ec) walkError("无法继续遍历", current, ec);
    }
}

std::vector<TaskTemplate> TemplateManager::getTemplatesByCategory(
    const std::string& category) const {
    std::vector<TaskTemplate> out;
    for (const TaskTemplate& t : templates) {
        if (t.getCategory() == category) out.push_back(t);
    }
    return out;
}

std::vector<std::string> TemplateManager::getCategories() const {
    std::set<std::string> names;
    for (const TaskTemplate& t : templates) names.insert(t.getCategory());
    return std::vector<std::string>(names.begin(), names.end());
}

std::vector<std::string> TemplateManager::getAllVariables() const {
    std::set<std::string> names;
    for (const TaskTemplate& t : templates) {
        names.insert(t.getVariables().begin(), t.getVariables().end());
    }
    return std::vector<std::string>(names.begin(), names.end());
}

// ---- Listings ----

void listTemplates(TemplateManager& manager) {
    const std::vector<TaskTemplate>& all = manager.getTemplates();
    if (all.empty()) {
        std::cout << "未找到任何模板文件。" << std::endl;
        return;
    }
    std::cout << "可用模板:" << std::endl;
    for (const TaskTemplate& t : all) {
        std::cout << "  " << t.getName();
        if (!t.getCategory().empty()) std::cout << " (" << t.getCategory() << ")";
        std::cout << std::endl;
    }
}

void listTemplatesByCategory(TemplateManager& manager) {
    const std::vector<std::string> categories = manager.getCategories();
    if (categories.empty()) {
        std::cout << "未找到任何模板文件。" << std::endl;
        return;
    }
    for (const std::string& category : categories) {
        std::cout << category << ":" << std::endl;
        for (const TaskTemplate& t : manager.getTemplatesByCategory(category)) {
            std::cout << "  " << t.getName() << std::endl;
        }
        std::cout << std::endl;
    }
}

}  // namespace krkit
