// The walk of a template directory shared by the task-template and the
// variable-template libraries: root checks, walk errors and per-file errors.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace krkit {

// A path in a message: in double quotes, with backslashes and quotes escaped.
std::string quotePath(const std::string& path);

// Extension of a final name: from its last "." on; ".kr" is its own
// extension, "." and ".." have none.
std::string extensionOf(const std::string& name);

// The directory of `rootText`; throws TemplateWalkError when the text is not
// valid UTF-8.
std::filesystem::path templateRoot(const std::string& rootText);

// Called for each readable file of the walk with its final name, its
// extension and its content.
using TemplateFileLoader = std::function<void(const std::filesystem::path& entry,
                                              const std::string& finalName,
                                              const std::string& ext,
                                              const std::string& content)>;

// Walks everything below `root` (named `rootText` in messages) in directory
// order (sorted by name on Linux) and hands each file with one of `extensions` to `load`. A file that
// cannot be loaded is reported on standard error as `failPrefix` + quoted
// path + reason, and the walk goes on; when the walk itself fails it throws
// TemplateWalkError. False, with nothing walked, when `root` is missing or
// not a directory.
bool walkTemplateFiles(const std::filesystem::path& root, const std::string& rootText,
                       const std::vector<std::string>& extensions, const std::string& failPrefix,
                       const TemplateFileLoader& load);

}  // namespace krkit
