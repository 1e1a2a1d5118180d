// Variable templates: the line-oriented YAML subset of *.yaml / *.yml files
// in the template directory, and their loading in walk order.
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "templates/Interactive.h"
#include "templates/Templates.h"
#include "utils/PathUtils.h"
#include "utils/Platform.h"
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

std::string quotePath(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// The final name's extension: from its last "." on.
std::string extensionOf(const std::string& name) {
    if (name == "." || name == "..") return std::string();
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

[[noreturn]] void walkError(const std::string& what, const std::string& path,
                            const std::error_code& ec) {
    throw TemplateWalkError("遍历模板目录失败 " + quotePath(path) + ": " + what + ": " +
                            ec.message());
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

    fs::path root;
    if (!Platform::toFsPath(templateDir, root)) {
        throw TemplateWalkError("模板目录路径不是有效的 UTF-8: " + quotePath(templateDir));
    }
    std::error_code ec;
    const fs::file_status st = fs::status(root, ec);
    // Missing, or not a directory: no variable templates, and no message.
    if (st.type() == fs::file_type::not_found || (!ec && !fs::is_directory(st))) return;
    if (ec) walkError("无法读取状态", templateDir, ec);

    fs::recursive_directory_iterator it(root, ec);
    if (ec) walkError("无法打开目录", templateDir, ec);

    for (const fs::recursive_directory_iterator end; it != end;) {
        const fs::path& entryPath = it->path();
        const std::string finalName = Platform::fromFsPath(entryPath.filename());
        const std::string ext = extensionOf(finalName);
        if (ext == ".yaml" || ext == ".yml") {
            std::string pathText;
            try {
                pathText = Platform::fromFsPath(entryPath);
                if (!Platform::isValidUtf8(pathText)) {
                    throw std::runtime_error("文件名不是有效的 UTF-8");
                }
                std::string content;
                if (PathUtils::readFileToString(pathText, content)) {
                    VariableTemplate t = VariableTemplate::parseFromYaml(content);
                    if (t.getName().empty()) {
                        t.setName(finalName.substr(0, finalName.size() - ext.size()));
                    }
                    templates.push_back(std::move(t));
                }
            } catch (const std::exception& e) {
                std::cerr << "加载变量模板失败 " << quotePath(pathText) << ": " << e.what()
                          << std::endl;
            }
        }
        const std::string current = Platform::fromFsPath(entryPath);
        it.increment(ec);
        if (ec) walkError("无法继续遍历", current, ec);
    }
}

}  // namespace krkit
