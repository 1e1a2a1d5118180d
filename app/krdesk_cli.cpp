// Argument reading of krdesk's modes that take further words: the .projkr
// form, -m and -v. main prints what these report.
#include "app/krdesk.h"

#include <set>

#include "utils/StringUtils.h"

namespace krkit {

namespace {

// Used both while reading and in the final scan of parseProjkrArgs, so the two agree on what asks
// for help.
bool isHelpWord(const std::string& word) { return word == "-h" || word == "--help"; }

bool endsWith(const std::string& text, const std::string& suffix) {
    // The length is tested first; without it the subtraction would wrap round for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The value of --exec / --collect: the next word always, then every word up
// to the next option word of the .projkr form. `i` points at the option and
// ends at the word that stopped the list.
std::vector<std::string> takeValueList(const std::vector<std::string>& args, std::size_t& i) {
    // The caller must have checked that a word follows the option, since args[i + 1] is read
    // without a test.
    std::vector<std::string> values{args[i + 1]};
    i += 2;
    while (i < args.size() && !isProjkrFlag(args[i])) values.push_back(args[i++]);
    return values;
}

}  // namespace

// Also marks where a value list ends. An option added to parseProjkrArgs must be added here too,
// or --exec and --collect would swallow it as a value.
bool isProjkrFlag(const std::string& word) {
    // Function-local static: built once, thread-safe since C++11.
    static const std::set<std::string> kFlags = {"-n",        "--name",    "--exec", "--collect",
                                                 "--dry-run", "-h",        "--help"};
    return kFlags.count(word) != 0;
}

// The separator is written before each element but the first, so none trails. Empty elements keep
// their separators, and an empty list gives an empty string.
std::string joinTokens(const std::vector<std::string>& tokens, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i > 0) out += separator;
        out += tokens[i];
    }
    return out;
}

// A word with a leading dash is left to the option tests even if the suffix fits. The match is
// case-sensitive, and ".projkr" alone is enough.
bool isProjkrPathArgument(const std::string& word) {
    return !word.empty() && word[0] != '-' && endsWith(word, ".projkr");
}

// Failures set a flag and leave the loop instead of returning, because the exit status depends on
// a scan of all words afterwards.
ProjkrArgsResult parseProjkrArgs(const std::vector<std::string>& args) {
    ProjkrArgsResult result;
    if (args.size() > 1) result.options.projkrPath = args[1];

    bool failed = false;
    std::size_t i = 2;
    while (i < args.size() && !failed) {
        const std::string& word = args[i];
        const bool hasValue = i + 1 < args.size();
        if (isHelpWord(word)) {
            // A help word takes the failure path with an empty message, so the caller prints just
            // the usage text.
            failed = true;
        } else if (word == "-n" || word == "--name") {
            if (!hasValue) {
                result.error = "错误: -n/--name 需要一个参数";
                failed = true;
            } else {
                // Any word is accepted as the value, even one that looks like an option, and a
                // repeated option replaces the earlier name.
                result.options.taskName = args[i + 1];
                i += 2;
            }
        } else if (word == "--dry-run") {
            result.options.dryRun = true;
            ++i;
        } else if (word == "--exec") {
            if (!hasValue) {
                result.error = "错误: --exec 需要一个参数";
                failed = true;
            } else {
                // takeValueList moves i past the values itself, so there is no step here. A
                // repeated --exec replaces the command, whereas --collect adds to its list.
                result.options.execCommand = joinTokens(takeValueList(args, i), " ");
            }
        } else if (word == "--collect") {
            if (!hasValue) {
                result.error = "错误: --collect 需要一个参数";
                failed = true;
            } else {
                // One quoted word may carry several blank-separated patterns.
                const std::string joined = joinTokens(takeValueList(args, i), " ");
                // Joining first lets quoted and separate words be split alike. Runs of blanks can
                // leave empty pieces, which are dropped below, so --collect with just an empty
                // word adds no pattern and is no error.
                for (const std::string& piece : StringUtils::split(joined, ' ')) {
                    const std::string pattern = StringUtils::trim(piece);
                    if (!pattern.empty()) result.options.collectGlobs.push_back(pattern);
                }
            }
        } else {
            result.error = "未知参数: " + word;
            failed = true;
        }
    }

    if (!failed) {
        result.ok = true;
        return result;
    }
    // A help word anywhere after the path turns any failure into a help request.
    result.failStatus = 1;
    // Covers words after the point of failure and words taken as values. For "-n -h bogus" the
    // message names bogus, yet the status is 0.
    for (std::size_t j = 2; j < args.size(); ++j)
        if (isHelpWord(args[j])) result.failStatus = 0;
    return result;
}

// Values are taken unseen after -o and -d, and the last one wins. A missing value ends the reading
// at once.
MergeArgsResult parseMergeArgs(const std::vector<std::string>& args,
                               const std::function<void(const std::string&)>& onDir) {
    MergeArgsResult result;
    std::size_t i = 2;
    while (i < args.size()) {
        const std::string& word = args[i];
        const bool hasValue = i + 1 < args.size();
        if (word == "-o" || word == "--output") {
            if (!hasValue) {
                result.error = "错误: -o/--output 需要一个参数";
                return result;
            }
            result.outputName = args[i + 1];
            i += 2;
        } else if (word == "-d" || word == "--dir") {
            if (!hasValue) {
                result.error = "错误: -d/--dir 需要一个参数";
                return result;
            }
            result.dirGiven = true;
            result.templateDir = args[i + 1];
            // Called during reading, so its effect stays even if a later word makes the parse
            // fail. The default empty function tests false and is skipped.
            if (onDir) onDir(result.templateDir);
            i += 2;
        } else if (word.empty() || word[0] != '-') {
            // Order and duplicates are kept, and an empty word counts as a name.
            result.names.push_back(word);
            ++i;
        } else {
            ++i;  // other option words are ignored
        }
    }
    if (result.names.empty()) {
        result.error = "错误: 请指定要合并的模板名称";
        return result;
    }
    result.ok = true;
    return result;
}

VariableArgsResult parseVariableArgs(const std::vector<std::string>& args) {
    VariableArgsResult result;
    // Program, option and two words make four. More are let through here, since empty words may be
    // among them.
    if (args.size() < 4) {
        result.error = "错误: -v/--variable 需要两个参数：一个 .kr 文件和一个变量模板名";
        return result;
    }
    std::string taskFile;
    std::string templateName;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (!word.empty() && word[0] == '-') {
            result.error = "错误: -v/--variable 的参数不能是选项";
            return result;
        }
        // The ending decides which slot a word fills, so the two may come in either order. The
        // test is case-sensitive: "a.KR" is taken as a template name.
        if (endsWith(word, ".kr")) {
            if (!taskFile.empty()) {
                result.error = "错误: 只能指定一个 .kr 文件";
                return result;
            }
            taskFile = word;
        } else {
            // An empty word fills no slot.
            if (!templateName.empty()) {
                result.error = "错误: 只能指定一个变量模板名";
                return result;
            }
            // Storing an empty word leaves the slot free for a later name. After a name, though,
            // an empty word is refused by the check above like any second name.
            templateName = word;
        }
    }
    // Reached when the count was sufficient but no word had the ending, as with an empty word
    // followed by "t".
    if (taskFile.empty()) {
        result.error = "错误: 未找到 .kr 文件";
        return result;
    }
    if (templateName.empty()) {
        result.error = "错误: 未找到变量模板名";
        return result;
    }
    result.ok = true;
    // Copied on success alone, so a failed result carries no half-read names.
    result.taskFile = taskFile;
    result.templateName = templateName;
    return result;
}

}  // namespace krkit
