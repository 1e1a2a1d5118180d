/*
 * Lists a template directory tree and hands the text of each file with a wanted extension to a
 * callback. templateRoot turns the directory text into a path; walkTemplateFiles then takes both
 * and uses the text for messages only. Failures go two ways: one in the walk itself leaves through
 * walkError as an exception, while one in a single file is printed and the walk moves on.
 */
#include "templates/TemplateWalk.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "templates/Templates.h"
#include "utils/PathUtils.h"
#include "utils/Platform.h"

namespace krkit {

namespace {

[[noreturn]] void walkError(const std::string& what, const std::string& path,
                            const std::error_code& ec) {
    throw TemplateWalkError("遍历模板目录失败 " + quotePath(path) + ": " + what + ": " +
                            ec.message());
}

}  // namespace

std::string quotePath(const std::string& path) {
    std::string out;
    out.reserve(path.size() + 2);
    out += '"';
    for (char c : path) {
        // The backslash goes in front of the character, so a"b comes out as "a\"b".
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string extensionOf(const std::string& name) {
    if (name == "." || name == "..") return std::string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::string();
    // The last dot counts: "a.tar.gz" gives ".gz" and "name." gives ".".
    return name.substr(dot);
}

std::filesystem::path templateRoot(const std::string& rootText) {
    std::filesystem::path root;
    if (!Platform::toFsPath(rootText, root)) {
        throw TemplateWalkError("模板目录路径不是有效的 UTF-8: " + quotePath(rootText));
    }
    return root;
}

bool walkTemplateFiles(const std::filesystem::path& root, const std::string& rootText,
                       const std::vector<std::string>& extensions, const std::string& failPrefix,
                       const TemplateFileLoader& load) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(root, ec);
    // Absence is tested before ec is reported, because status may set ec for a missing path too,
    // and that case must return false, not throw.
    if (st.type() == fs::file_type::not_found || (!ec && !fs::is_directory(st))) return false;
    if (ec) walkError("无法读取状态", rootText, ec);

    PathUtils::OrderedWalk walk(root, ec);
    if (ec) walkError("无法打开目录", rootText, ec);

    while (!walk.atEnd()) {
        const fs::path& entryPath = walk.entry().path();
        const std::string finalName = Platform::fromFsPath(entryPath.filename());
        const std::string pathText = Platform::fromFsPath(entryPath);
        // The text of this entry names this entry: a "\\" in a listed name
        // (on Linux) is never read again as a separator, so the file read
        // below, and every file below a directory so named, is the one listed.
        Platform::rememberListedName(pathText, entryPath.parent_path(), finalName);
        const std::string ext = extensionOf(finalName);
        if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end()) {
            // The try also covers load, so an exception from the callback counts against this file
            // alone. A false from readTextFile skips the file without a message.
            try {
                if (!Platform::isValidUtf8(pathText)) {
                    throw std::runtime_error("文件名不是有效的 UTF-8");
                }
                std::string content;
                if (PathUtils::readTextFile(pathText, content)) {
                    load(entryPath, finalName, ext, content);
                }
            } catch (const std::exception& e) {
                std::cerr << failPrefix << quotePath(pathText) << ": " << e.what() << std::endl;
            }
        }
        // pathText is a separate string, so the message can still name the entry the walk stood on
        // when the step failed.
        walk.increment(ec);
        if (ec) walkError("无法继续遍历", pathText, ec);
    }
    return true;
}

}  // namespace krkit
