// Template library: loading the .kr files of a template directory, their
// categories, and the two listings (-l, -c).
#include "templates/Templates.h"

#include <algorithm>
#include <iostream>
#include <set>

#include "templates/TaskFormat.h"
#include "templates/TemplateWalk.h"
#include "utils/ConfigUtils.h"
#include "utils/Platform.h"

namespace krkit {

// ---- TaskTemplate ----

TaskTemplate::TaskTemplate(const std::string& name_, const std::string& content_,
                           const std::string& category_)
    : name(name_), content(content_), category(category_) {
    // Both parsers read the member content, which the initializer list has already set. The
    // results are stored once, so the getters never parse again.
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
    // Throws on invalid UTF-8 before anything is walked or added.
    templateDir = templateRoot(templateDirText);
    // The last path component. It is empty when the text ends in a separator, and then files
    // directly in the root take the root directory's name as category instead of General.
    const fs::path rootName = templateDir.filename();
    const bool walked = walkTemplateFiles(
        templateDir, templateDirText, {".kr"}, "加载模板失败 ",
        [&](const fs::path& entry, const std::string& finalName, const std::string&,
            const std::string& content) {
            // Only the direct parent counts: basis/dft/sp.kr gets "dft". The comparison is by
            // name, not by full path, so a deeper directory named like the root also gives
            // General.
            const fs::path parentName = entry.parent_path().filename();
            const std::string category = parentName == rootName
                                             ? std::string("General")
                                             : Platform::fromFsPath(parentName);
            // The walk passes only names ending in ".kr", so cutting 3 characters never
            // underflows: "opt.dense.kr" gives "opt.dense", and ".kr" gives an empty stem.
            const std::string stem = finalName.substr(0, finalName.size() - 3);
            templates.emplace_back(stem, content, category);
            // The index of the template just appended, so emplace_back must come first. If
            // constructing the template throws, no index is recorded for it.
            byCategory[category].push_back(templates.size() - 1);
        });
    if (!walked) std::cerr << "模板目录不存在: " << quotePath(templateDirText) << std::endl;
}

// Returns copies in load order. The lookup is exact and case-sensitive, and an unknown category
// gives an empty list without adding a group.
std::vector<TaskTemplate> TemplateManager::getTemplatesByCategory(
    const std::string& category) const {
    std::vector<TaskTemplate> out;
    const auto group = byCategory.find(category);
    if (group == byCategory.end()) return out;
    out.reserve(group->second.size());
    for (std::size_t i : group->second) out.push_back(templates[i]);
    return out;
}

std::vector<std::string> TemplateManager::getCategories() const {
    std::vector<std::string> names;
    names.reserve(byCategory.size());
    for (const auto& group : byCategory) names.push_back(group.first);
    // The map has no defined order; sorting bytewise makes the listing repeatable and puts "DFT"
    // before "dft".
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> TemplateManager::getAllVariables() const {
    // The set removes names shared by several templates and also sorts the result.
    std::set<std::string> names;
    for (const TaskTemplate& t : templates) {
        names.insert(t.getVariables().begin(), t.getVariables().end());
    }
    return std::vector<std::string>(names.begin(), names.end());
}

std::unordered_map<std::string, std::size_t> firstTemplateByName(
    const std::vector<TaskTemplate>& list) {
    std::unordered_map<std::string, std::size_t> first;
    first.reserve(list.size());
    // emplace leaves an existing key alone, so the first index wins: for names a, b, a the map
    // holds a=0 and b=1.
    for (std::size_t i = 0; i < list.size(); ++i) first.emplace(list[i].getName(), i);
    return first;
}

// ---- Listings ----

std::string templateDirectorySetting() {
    return ConfigUtils::lookupSetting("KELVRUN_TEMPLATE_PATH", "./conf/kr_templates");
}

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
        // The loop keeps the returned temporary vector alive until it ends, so the references into
        // it stay valid.
        for (const TaskTemplate& t : manager.getTemplatesByCategory(category)) {
            std::cout << "  " << t.getName() << std::endl;
        }
        std::cout << std::endl;
    }
}

}  // namespace krkit
