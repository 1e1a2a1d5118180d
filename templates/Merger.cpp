// Task-block merger: same-named blocks with equal %source and %keywords are
// merged (their %process / %preprocess lines as a shortest common
// supersequence), the others kept apart as variants name, name_2, ...
#include "templates/Templates.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <set>
#include <unordered_map>

#include "templates/TaskFormat.h"
#include "utils/PathUtils.h"
#include "utils/StringUtils.h"

namespace krkit {

namespace {

// Value of the first line whose stripped text begins with `key` and holds a
// space or tab: the stripped text after the first of them.
std::string extractValue(const TaskBlockMerger::Lines& lines, const std::string& key) {
    for (const std::string& line : lines) {
        const std::string s = StringUtils::strip(line);
        if (!StringUtils::startsWith(s, key)) continue;
        const std::size_t space = taskformat::firstBlank(s);
        if (space == std::string::npos) continue;
        return StringUtils::strip(s.substr(space + 1));
    }
    return std::string();
}

// The %source and %keywords values of a block as one text, the length of the
// first in front so that no two pairs of values give the same text.
std::string mergeValues(const TaskBlockMerger::Lines& lines) {
    const std::string source = TaskBlockMerger::extractSource(lines);
    return std::to_string(source.size()) + ':' + source + TaskBlockMerger::extractKeywords(lines);
}

// Shortest common supersequence of two id sequences, with the tie rule of the
// classic table walk (from the end: a match is taken once; otherwise a's
// element when L[i-1][j] < L[i][j-1], else b's). Only two rows of the table
// are kept while filling; the walk needs one bit per cell ("take a"), and
// those bits are kept for one band of rows at a time, recomputed from
// checkpoint rows, so memory stays near O((n/k + k/32) * m) for band height k.
std::vector<std::uint32_t> scsIds(const std::vector<std::uint32_t>& a,
                                  const std::vector<std::uint32_t>& b) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    std::vector<std::uint32_t> out;
    out.reserve(n + m);
    if (n == 0 || m == 0) {
        out = n == 0 ? b : a;
        return out;
    }

    // Band height: balances checkpoint rows (32 bits per cell) against the
    // band's walk bits (1 bit per cell).
    std::size_t band = 1;
    while (band * band < 32 * n) ++band;
    band = std::min(band, n);

    const std::size_t width = m + 1;
    // checkpoints[c] = table row c * band.
    std::vector<std::vector<std::uint32_t>> checkpoints;
    {
        std::vector<std::uint32_t> prev(width), cur(width);
        for (std::size_t j = 0; j <= m; ++j) prev[j] = static_cast<std::uint32_t>(j);
        checkpoints.push_back(prev);
        for (std::size_t i = 1; i <= n; ++i) {
            cur[0] = static_cast<std::uint32_t>(i);
            for (std::size_t j = 1; j <= m; ++j) {
                cur[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1
                                              : std::min(prev[j], cur[j - 1]) + 1;
            }
            prev.swap(cur);
            if (i % band == 0) checkpoints.push_back(prev);
        }
    }

    std::vector<std::uint64_t> bits;  // row r of the band: bit j = take a
    const std::size_t words = (width + 63) / 64;
    std::size_t i = n;
    std::size_t j = m;
    while (i > 0 && j > 0) {
        // Rebuild the band of rows (lo, hi] that holds row i.
        const std::size_t c = (i - 1) / band;
        const std::size_t lo = c * band;
        const std::size_t hi = std::min(n, lo + band);
        bits.assign((hi - lo) * words, 0);
        std::vector<std::uint32_t> prev = checkpoints[c];
        std::vector<std::uint32_t> cur(width);
        for (std::size_t r = lo + 1; r <= hi; ++r) {
            cur[0] = static_cast<std::uint32_t>(r);
            std::uint64_t* rowBits = &bits[(r - lo - 1) * words];
            for (std::size_t q = 1; q <= m; ++q) {
                if (a[r - 1] == b[q - 1]) {
                    cur[q] = prev[q - 1] + 1;
                } else {
                    cur[q] = std::min(prev[q], cur[q - 1]) + 1;
                    if (prev[q] < cur[q - 1]) rowBits[q / 64] |= std::uint64_t(1) << (q % 64);
                }
            }
            prev.swap(cur);
        }
        while (i > lo && j > 0) {
            if (a[i - 1] == b[j - 1]) {
                out.push_back(a[i - 1]);
                --i;
                --j;
            } else if (bits[(i - lo - 1) * words + j / 64] >> (j % 64) & 1) {
                out.push_back(a[i - 1]);
                --i;
            } else {
                out.push_back(b[j - 1]);
                --j;
            }
        }
    }
    while (i > 0) out.push_back(a[--i]);
    while (j > 0) out.push_back(b[--j]);
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace

std::vector<std::string> TaskBlockMerger::parseTaskBlocks(const std::string& content) {
    return taskformat::parseMergerBlocks(content);
}

std::string TaskBlockMerger::extractSource(const Lines& blockLines) {
    return extractValue(blockLines, "%source");
}

std::string TaskBlockMerger::extractKeywords(const Lines& blockLines) {
    return extractValue(blockLines, "%keywords");
}

bool TaskBlockMerger::canMergeBlocks(const Lines& a, const Lines& b) {
    return extractSource(a) == extractSource(b) && extractKeywords(a) == extractKeywords(b);
}

bool TaskBlockMerger::findSectionRange(const Lines& blockLines, const std::string& sectionKey,
                                       std::size_t& start, std::size_t& end) {
    return taskformat::findSectionRange(blockLines, sectionKey, start, end);
}

std::vector<std::string> TaskBlockMerger::getSectionElements(const Lines& blockLines,
                                                             std::size_t start,
                                                             std::size_t end) {
    return taskformat::getSectionElements(blockLines, start, end);
}

void TaskBlockMerger::replaceSection(Lines& blockLines, std::size_t start, std::size_t end,
                                     const std::string& header,
                                     const std::vector<std::string>& elements) {
    const std::string key = taskformat::sectionKey(header);
    const bool indent = key == "%process" || key == "%preprocess";
    Lines fresh;
    fresh.reserve(elements.size() + 1);
    fresh.push_back(header);
    for (const std::string& e : elements) fresh.push_back(indent ? "        " + e : e);

    if (end != npos && start < end && end <= blockLines.size()) {
        blockLines.erase(blockLines.begin() + static_cast<std::ptrdiff_t>(start),
                         blockLines.begin() + static_cast<std::ptrdiff_t>(end));
        blockLines.insert(blockLines.begin() + static_cast<std::ptrdiff_t>(start),
                          fresh.begin(), fresh.end());
    } else {
        blockLines.insert(blockLines.end(), fresh.begin(), fresh.end());
    }
}

std::vector<std::string> TaskBlockMerger::mergeSequences(const std::vector<std::string>& a,
                                                         const std::vector<std::string>& b) {
    // A common prefix and suffix are matched by every walk of the table, so
    // they are taken off first; the rest is compared as line ids.
    std::size_t pre = 0;
    while (pre < a.size() && pre < b.size() && a[pre] == b[pre]) ++pre;
    std::size_t suf = 0;
    while (suf < a.size() - pre && suf < b.size() - pre &&
           a[a.size() - 1 - suf] == b[b.size() - 1 - suf]) {
        ++suf;
    }

    std::unordered_map<std::string, std::uint32_t> ids;
    std::vector<const std::string*> texts;
    auto idOf = [&](const std::string& s) {
        const auto ins = ids.emplace(s, static_cast<std::uint32_t>(texts.size()));
        if (ins.second) texts.push_back(&ins.first->first);
        return ins.first->second;
    };
    std::vector<std::uint32_t> ia, ib;
    ia.reserve(a.size() - pre - suf);
    ib.reserve(b.size() - pre - suf);
    for (std::size_t k = pre; k < a.size() - suf; ++k) ia.push_back(idOf(a[k]));
    for (std::size_t k = pre; k < b.size() - suf; ++k) ib.push_back(idOf(b[k]));

    const std::vector<std::uint32_t> mid = scsIds(ia, ib);
    std::vector<std::string> out;
    out.reserve(pre + mid.size() + suf);
    out.insert(out.end(), a.begin(), a.begin() + static_cast<std::ptrdiff_t>(pre));
    for (std::uint32_t id : mid) out.push_back(*texts[id]);
    out.insert(out.end(), a.end() - static_cast<std::ptrdiff_t>(suf), a.end());
    return out;
}

TaskBlockMerger::Lines TaskBlockMerger::mergeTwoBlocks(const Lines& a, const Lines& b) {
    Lines result = a;

    std::set<std::string> keys;
    for (std::size_t k = 1; k < a.size(); ++k) {
        if (taskformat::isSectionHeader(a[k])) keys.insert(taskformat::sectionKey(a[k]));
    }

    // Sections of b that a lacks go to the end, blank lines left out.
    bool copying = false;
    for (std::size_t k = 1; k < b.size(); ++k) {
        if (taskformat::isSectionHeader(b[k])) {
            copying = keys.insert(taskformat::sectionKey(b[k])).second;
            if (copying) result.push_back(b[k]);
        } else if (copying && !StringUtils::strip(b[k]).empty()) {
            result.push_back(b[k]);
        }
    }

    for (const char* key : {"%process", "%preprocess"}) {
        std::size_t rs = npos, re = npos, bs = npos, be = npos;
        findSectionRange(result, key, rs, re);
        if (!findSectionRange(b, key, bs, be)) continue;
        const std::string header = rs != npos ? result[rs] : b[bs];
        const std::vector<std::string> merged =
            mergeSequences(getSectionElements(result, rs, re), getSectionElements(b, bs, be));
        replaceSection(result, rs, re, header, merged);
    }
    return result;
}

std::string TaskBlockMerger::mergeBlocks(const std::vector<std::string>& templateContents) {
    // The variants of one block name, each found by the two values that
    // canMergeBlocks compares. A merged block keeps its first block's lines
    // ahead of everything merged in, and the merge adds no %source or
    // %keywords line of its own, so a variant's values never change: the
    // variants of a name have distinct values, and the one with an entry's
    // values is the first (and only) one it can merge with.
    struct Group {
        std::string name;
        std::vector<Lines> variants;
        std::unordered_map<std::string, std::size_t> byValues;
    };
    std::vector<Group> groups;  // in the order the names first appear
    std::unordered_map<std::string, std::size_t> groupOf;

    for (const std::string& text : templateContents) {
        for (const std::string& blockText : parseTaskBlocks(text)) {
            Lines lines = StringUtils::split(blockText, '\n');
            if (lines.empty() || lines.front().empty() || lines.front()[0] != '$') continue;
            const std::string name = StringUtils::strip(lines.front().substr(1));

            const auto found = groupOf.emplace(name, groups.size());
            if (found.second) groups.push_back(Group{name, {}, {}});
            Group& group = groups[found.first->second];
            const auto slot = group.byValues.emplace(mergeValues(lines), group.variants.size());
            if (slot.second) {
                group.variants.push_back(std::move(lines));
            } else {
                Lines& v = group.variants[slot.first->second];
                v = mergeTwoBlocks(v, lines);
            }
        }
    }

    std::vector<std::string> out;
    for (const Group& group : groups) {
        const std::string& name = group.name;
        const std::vector<Lines>& list = group.variants;
        if (list.size() == 1) {
            out.insert(out.end(), list[0].begin(), list[0].end());
            out.emplace_back();
            continue;
        }
        for (std::size_t k = 0; k < list.size(); ++k) {
            out.push_back(k == 0 ? "$" + name : "$" + name + "_" + std::to_string(k + 1));
            out.insert(out.end(), list[k].begin() + 1, list[k].end());
            out.emplace_back();
        }
    }
    return joinStrings(out, "\n");
}

std::string TaskBlockMerger::joinStrings(const std::vector<std::string>& parts,
                                         const std::string& separator) {
    return TaskTemplate::joinStrings(parts, separator);
}

std::vector<std::string> TaskBlockMerger::splitString(const std::string& text,
                                                      const std::string& delimiter) {
    std::vector<std::string> out;
    if (delimiter.empty()) {
        out.push_back(text);
        return out;
    }
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(delimiter, from);
        if (at == std::string::npos) break;
        out.push_back(text.substr(from, at - from));
        from = at + delimiter.size();
    }
    out.push_back(text.substr(from));
    return out;
}

// ---- -m ----

namespace {

void mergeFromDirectory(const std::vector<std::string>& templateNames,
                        const std::string& outputFile, const std::string& templateDir) {
    const TemplateManager manager(templateDir);
    const std::vector<TaskTemplate>& all = manager.getTemplates();
    const std::unordered_map<std::string, std::size_t> first = firstTemplateByName(all);

    std::vector<std::string> contents;
    contents.reserve(templateNames.size());
    for (const std::string& name : templateNames) {
        const auto it = first.find(name);
        if (it == first.end()) {
            std::cerr << "错误: 未找到模板 '" << name << "'" << std::endl;
            return;
        }
        contents.push_back(all[it->second].getContent());
    }

    const std::string merged = TaskBlockMerger::mergeBlocks(contents);
    if (outputFile == "-") {
        std::cout << merged << std::endl;
        return;
    }
    if (PathUtils::writeStringToFile(outputFile, merged)) {
        std::cout << "任务文件已生成: " << outputFile << std::endl;
    } else {
        std::cerr << "错误: 无法写入输出文件 " << outputFile << std::endl;
    }
}

}  // namespace

void mergeTemplates(const std::vector<std::string>& templateNames,
                    const std::string& outputFile) {
    mergeFromDirectory(templateNames, outputFile, templateDirectorySetting());
}

void mergeTemplates(const std::vector<std::string>& templateNames,
                    const std::string& outputFile, const std::string& templateDir) {
    mergeFromDirectory(templateNames, outputFile, templateDir);
}

}  // namespace krkit
