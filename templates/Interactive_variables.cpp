// Variable templates: the line-oriented YAML subset of *.yaml / *.yml files
// in the template directory, and their loading in walk order.
#include <filesystem>

#include "templates/Interactive.h"
#include "templates/TemplateWalk.h"
#include "templates/Templates.h"
#include "utils/StringUtils.h"

namespace krkit {

namespace {

// One pair of matching outer quotes (double or single) removed.
std::string unquote(const std::string& value) {
    if (value.size() >= 2) {
        const char first = value.front();
        if ((first == '"' || first == '\'') && value.back() == first) {
            return value.substr(1, value.size() - 2);
        }
    }
    return value;
}

}  // namespace

VariableTemplate::VariableTemplate(const std::string& name_, const std::string& description_)
    : name(name_), description(description_) {}

VariableTemplate VariableTemplate::parseFromYaml(const std::string& content) {
    VariableTemplate result("", "");
    bool inVariables = false;
    for (const std::string& raw : StringUtils::split(content, '\n')) {
        const std::string t = StringUtils::strip(raw);
        if (t.empty() || t[0] == '#') continue;
        if (inVariables) {
            if (raw[0] == ' ' || raw[0] == '\t') {
                const std::size_t colon = t.find(':');
                if (colon == std::string::npos) continue;
                const std::string key = StringUtils::strip(t.substr(0, colon));
                if (key.empty()) continue;
                result.variables[key] = unquote(StringUtils::strip(t.substr(colon + 1)));
                continue;
            }
            // An unindented line ends the map and is itself not read.
            inVariables = false;
            continue;
        }
        if (StringUtils::startsWith(t, "name:")) {
            result.name = unquote(StringUtils::strip(t.substr(5)));
        } else if (StringUtils::startsWith(t, "description:")) {
            result.description = unquote(StringUtils::strip(t.substr(12)));
        } else if (t == "variables:") {
            inVariables = true;
        }
    }
    return result;
}

VariableTemplateManager::VariableTemplateManager(const std::string& dir) : templateDir(dir) {
    loadTemplates();
}

void VariableTemplateManager::loadTemplates() {
    namespace fs = std::filesystem;
    templates.clear();
    // Missing, or not a directory: no variable templates, and no message.
    walkTemplateFiles(templateRoot(templateDir), templateDir, {".yaml", ".yml"},
                      "加载变量模板失败 ",
                      [&](const fs::path&, const std::string& finalName, const std::string& ext,
                          const std::string& content) {
                          VariableTemplate t = VariableTemplate::parseFromYaml(content);
                          if (t.getName().empty()) {
                              t.setName(finalName.substr(0, finalName.size() - ext.size()));
                          }
                          templates.push_back(std::move(t));
                      });
}

}  // namespace krkit
