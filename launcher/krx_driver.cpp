#include "krx.h"
#include "krx_platform.h"

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace krx {

namespace {

// Shown for --help, which returns 0, and when no template is named, which returns 2.
const char kUsage[] =
    "Usage:\n"
    "  krx.exe <template.krx> [--xyz file.xyz] [--runbat path] [--no-run] [--detach]\n"
    "\n"
    "Behavior:\n"
    "  1) Look for .xyz in current directory (preferred) or template.krx directory;\n"
    "  2) Generate <xyz name>.kr, content=template.krx original copy;\n"
    "     If target .kr exists, it will be renamed and backed up to *.kr.bakYYYYMMDD-HHMMSS;\n"
    "  3) Default call run.bat: ~/.kelvrun/scripts/run.bat (can be overridden with --runbat or KELVRUN_RUNBAT)\n"
    "     and pass: -p <directory>.\n"
    "\n"
    "Examples:\n"
    "  krx.exe template.krx\n"
    "  krx.exe template.krx --detach\n"
    "  krx.exe template.krx --xyz mol.xyz --runbat \"%USERPROFILE%\\.kelvrun\\scripts\\run.bat\"\n";

bool is_regular(const fs::path& p) {
    std::error_code ec;
    // With an error_code the query does not throw; a path that cannot be examined yields false and
    // is treated as no file.
    return fs::is_regular_file(p, ec);
}

bool exists_quiet(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Lower-cases UTF-8 text code point by code point with towlower; used only
// to compare extensions, which are short.
std::wstring lower_wide(const std::string& s) {
    std::wstring w;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // A byte that cannot start a sequence, or a sequence cut short, is taken as one unit, so
        // the loop moves on for malformed text too.
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        if (i + len > s.size()) len = 1;
        // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four.
        unsigned long cp = len == 1 ? c : c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += len;
        if (cp > 0xFFFF && sizeof(wchar_t) == 2) {
            w += static_cast<wchar_t>(cp);  // outside the BMP: no case to fold
        } else {
            w += static_cast<wchar_t>(std::towlower(static_cast<wint_t>(cp)));
        }
    }
    return w;
}

const char kUtf8Mark[] = "\xEF\xBB\xBF";

// The template's text; a UTF-8 byte-order mark at its start is not part of
// it (`mark` says whether there was one). A UTF-16 file is refused: read as
// bytes it would give names of NULs and halves of characters.
std::string read_template(const fs::path& p, bool& mark) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("open template failed");
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A read error must not pass for a short template.
    if (in.bad()) throw std::runtime_error("read template failed");
    if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
        write_err("[krx] Template file is UTF-16 text, save it as UTF-8: " + from_path(p) + "\n");
        throw std::runtime_error("template is UTF-16 text");
    }
    mark = text.compare(0, 3, kUtf8Mark) == 0;
    if (mark) text.erase(0, 3);
    return text;
}

// Removes a temporary file on every way out unless it was renamed.
class TempFile {
public:
    explicit TempFile(fs::path p) : path_(std::move(p)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!path_.empty()) remove_file(path_);
    }
    const fs::path& path() const { return path_; }
    void release() { path_.clear(); }

private:
    fs::path path_;
};

std::string filename_of(const fs::path& p) { return from_path(p.filename()); }

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// Gives the old file at `out` its backup name without ever replacing a file
// there: a name another run takes meanwhile gives the next one. The old file
// keeps its own name too (a hard link) where one can be made, else it is
// moved. False when neither works.
bool claim_backup(const fs::path& out, fs::path& backup, bool& linked) {
    for (;;) {
        const fs::path candidate = make_backup_name(out);
        NameResult r = link_file(out, candidate);
        linked = r == NameResult::Done;
        if (r == NameResult::Failed) r = rename_no_replace(out, candidate);
        if (r == NameResult::Taken) continue;
        if (r == NameResult::Failed) return false;
        backup = candidate;
        return true;
    }
}

int generate(const fs::path& tmpl, const fs::path& out) {
    // A template that is the output file itself is rewritten: locked from
    // the read on, so that a run beside this one reads this one's result.
    FileLock lock(same_file(tmpl, out) ? out : fs::path());
    bool mark = false;
    std::string text = read_template(tmpl, mark);

    const std::set<std::string> placeholders = extract_placeholders(text);
    const DefineBlock d = parse_define_block(text);
    std::vector<std::string> missing;
    for (const std::string& n : placeholders)
        if (d.values.find(n) == d.values.end()) missing.push_back(n);
    const std::map<std::string, std::string> filled = prompt_for_missing_variables(missing);
    if (!filled.empty()) {
        text = merge_defines_into_kr(text, filled);
        std::string line = "[krx] The following define variables have been filled:";
        bool first = true;
        for (const auto& kv : filled) {
            line += first ? " " : ", ";
            line += kv.first;
            first = false;
        }
        write_out(line + "\n");
    } else {
        write_out("[krx] No missing define variables found\n");
    }

    // A copy of the template: its mark stays in front.
    if (mark) text.insert(0, kUtf8Mark);

    // The new text lands on the output name; where that is a link to nothing
    // yet, on the end of the link, so that the link stays a link. A directory
    // or a loop of links fails as an open for writing would.
    const bool present = exists_quiet(out);
    fs::path dest = out;
    {
        std::error_code ec;
        if (present ? fs::is_directory(out, ec) : !write_target(out, dest))
            throw std::runtime_error("write output failed");
    }

    // The whole text goes to a file of its own beside the target before the
    // old file is moved, so that a full disk or a killed run leaves the old
    // file where it was.
    const fs::path dir = dest.parent_path().empty() ? fs::path(".") : dest.parent_path();
    const auto backup_failed = [&out] {
        write_err("[krx] Failed to backup old .kr: " + from_path(out) + "\n");
        return 1;
    };
    bool denied = false;
    TempFile tmp(write_temp_file(dir, text, present ? out : fs::path(), denied));
    if (tmp.path().empty()) {
        // A directory that takes no new file lets no file be moved aside in
        // it either: that is the step the user hears of.
        if (denied && present) return backup_failed();
        throw std::runtime_error("write output failed");
    }

    // The old file stays under its own name or its backup name at every
    // step, also when the run is killed in between.
    fs::path backup;
    bool linked = false;
    if (present && (!may_move(out) || !claim_backup(out, backup, linked))) return backup_failed();
    if (!renames_over_open_files()) lock.release();
    if (!replace_file(tmp.path(), dest)) {
        // The old file under its own name only, as before; if it cannot be
        // put back there, say where it is.
        if (linked) {
            remove_file(backup);
        } else if (!backup.empty() && rename_no_replace(backup, out) != NameResult::Done) {
            write_out("[krx] The old file has been backed up: " + filename_of(backup) + "\n");
        }
        throw std::runtime_error("write output failed");
    }
    tmp.release();
    if (!backup.empty()) write_out("[krx] The old file has been backed up: " + filename_of(backup) + "\n");
    write_out("[krx] The new file has been generated: " + filename_of(out) + "  (from template: " +
              filename_of(tmpl) + ")\n");
    return 0;
}

// An exception text shown in a message: invalid UTF-8 is replaced rather than
// failing inside the handler.
std::string printable(const char* what) {
    std::string s = what ? what : "";
    try {
        require_utf8(s);
        return s;
    } catch (const std::exception&) {
        std::string out;
        // Replaces byte by byte, so a damaged character of two bytes shows as two question marks.
        for (char c : s) out += (static_cast<unsigned char>(c) < 0x80) ? c : '?';
        return out;
    }
}

// The first candidate that is a regular file wins. A --runbat argument is the only candidate when
// given: if it does not exist the result is "", with no fallback to the environment or the default
// places. The returned path may be relative.
std::string find_runner(const std::string& runbat, bool have_runbat) {
    std::vector<std::string> candidates;
    if (have_runbat) {
        candidates.push_back(expand_tilde(runbat));
    } else {
        std::string v = getenv_w("KELVRUN_RUNBAT");
        if (!v.empty()) candidates.push_back(expand_tilde(v));
        v = getenv_w("KELVRUN_RUN_BAT");
        if (!v.empty()) candidates.push_back(expand_tilde(v));
        candidates.push_back(expand_tilde("~/.kelvrun/scripts/run.bat"));
        const std::string exe = executable_path();
        if (!exe.empty()) candidates.push_back(from_path(to_path(exe).parent_path() / "run.bat"));
    }
    for (const std::string& c : candidates)
        if (!c.empty() && is_regular(to_path(c))) return c;
    return "";
}

}  // namespace

void print_usage() { write_out(kUsage); }

std::string expand_tilde(std::string path) {
    if (path.empty() || path[0] != '~') return path;
    std::string home = getenv_w("USERPROFILE");
    if (home.empty()) {
        const std::string drive = getenv_w("HOMEDRIVE");
        const std::string hpath = getenv_w("HOMEPATH");
        // Both parts are needed, and they are joined as plain text: C: and \Users\me give
        // C:\Users\me.
        if (!drive.empty() && !hpath.empty()) home = drive + hpath;
    }
    if (home.empty()) home = getenv_w("HOME");
    if (home.empty()) return path;
    if (path.size() == 1) return home;
    // substr(2) drops the separator as well; with it, the right side would be a rooted path and
    // operator/ would discard the home directories.
    if (path[1] == '/' || path[1] == '\\') return from_path(to_path(home) / to_path(path.substr(2)));
    // Forms such as ~name/x are not expanded.
    return path;
}

bool has_ext_ci(const fs::path& p, const std::string& ext) {
    const std::string e = from_path(p.extension());
    // A file named just .xyz ends up here, because a leading dot starts a name and not an
    // extension.
    if (e.empty()) return false;
    return lower_wide(e) == lower_wide(ext);
}

fs::path make_backup_name(const fs::path& file) {
    // The stamp has a resolution of one second, so two runs within the same second get the same
    // base name. The loop below then tries .1, .2 and so on until a name is free.
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const std::tm tm = local_time(now);
    char stamp[64];
    // When strftime returns 0 the buffer content is unspecified, so the stamp is emptied.
    if (std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm) == 0) stamp[0] = '\0';
    const fs::path dir = file.parent_path();
    const std::string base = from_path(file.filename()) + ".bak" + stamp;
    fs::path candidate = dir / to_path(base);
    // symlink_status: a dangling link under the name is taken as well.
    for (unsigned long long n = 1; fs::symlink_status(candidate).type() != fs::file_type::not_found; ++n)
        candidate = dir / to_path(base + "." + std::to_string(n));
    return candidate;
}

std::vector<fs::path> find_xyz_files(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return found;
    while (it != end) {
        // A separate code for each entry: a failed query skips that entry without ending the loop,
        // which is governed by ec.
        std::error_code tec;
        if (fs::is_regular_file(it->path(), tec) && !tec && has_ext_ci(it->path(), ".xyz"))
            found.push_back(it->path());
        it.increment(ec);
        // A failure part way keeps the files found so far.
        if (ec) break;
    }
    // Directory order is unspecified; sorting keeps the list in the error message stable.
    std::sort(found.begin(), found.end());
    return found;
}

namespace {

int run(const std::vector<std::string>& args) {
    if (args.empty()) {
        print_usage();
        return 2;
    }
    std::string tmpl_arg, xyz_arg, runbat_arg;
    bool have_tmpl = false, have_xyz = false, have_runbat = false;
    bool no_run = false, detach = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_next = i + 1 < args.size();
        if (a == "-h" || a == "--help") {
            print_usage();
            return 0;
        } else if (a == "--no-run") {
            no_run = true;
        } else if (a == "--detach") {
            detach = true;
        } else if (a == "--xyz" && has_next) {
            xyz_arg = args[++i];
            have_xyz = true;
        } else if ((a == "--runbat" || a == "--script") && has_next) {
            runbat_arg = args[++i];
            have_runbat = true;
        } else if (!a.empty() && a[0] == '-') {
            write_err("[krx] Unknown parameter: " + a + "\n");
            return 2;
        } else if (!have_tmpl) {
            tmpl_arg = a;
            have_tmpl = true;
        } else {
            write_err("[krx] Extra parameter ignored: " + a + "\n");
        }
    }
    if (!have_tmpl) {
        print_usage();
        return 2;
    }

    const fs::path tmpl = to_path(tmpl_arg);
    if (!is_regular(tmpl)) {
        write_err("[krx] Template file not found: " + tmpl_arg + "\n");
        return 2;
    }

    fs::path work;
    {
        std::error_code ec;
        work = fs::current_path(ec);
        if (ec || work.empty()) work = ".";
    }
    std::vector<fs::path> xyz = find_xyz_files(work);
    if (xyz.empty()) {
        const fs::path tdir = tmpl.parent_path();
        if (!tdir.empty() && exists_quiet(tdir)) {
            std::vector<fs::path> there = find_xyz_files(tdir);
            if (!there.empty()) {
                work = tdir;
                xyz = std::move(there);
            }
        }
    }

    fs::path geom;
    if (have_xyz) {
        const fs::path given = to_path(xyz_arg);
        geom = (given.has_root_name() && given.has_root_directory()) ? given : work / given;
        if (!is_regular(geom) || !has_ext_ci(geom, ".xyz")) {
            write_err("[krx] --xyz specified file is invalid: " + from_path(geom) + "\n");
            return 2;
        }
    } else if (xyz.size() == 1) {
        geom = xyz.front();
    } else {
        std::string msg = "[krx] Need exactly 1 .xyz file in directory, but found " + std::to_string(xyz.size()) +
                          " files.\n";
        if (xyz.empty()) {
            msg += "  Current directory: " + from_path(work) + "\n";
        } else {
            msg += "  List:\n";
            for (const fs::path& p : xyz) msg += "    - " + filename_of(p) + "\n";
            msg += "  You can use: --xyz <file name> to specify which one to use.\n";
        }
        write_err(msg);
        return 2;
    }

    fs::path geom_stem = geom.stem();
    geom_stem += ".kr";
    const fs::path out = work / geom_stem;

    try {
        if (generate(tmpl, out) != 0) return 1;
    } catch (const std::exception& e) {
        write_err("[krx] Failed to write .kr: " + from_path(out) + "\n" + "  reason: " + printable(e.what()) + "\n");
        return 1;
    } catch (...) {
        write_err("[krx] Failed to write .kr: " + from_path(out) + "\n");
        return 1;
    }

    if (no_run) {
        write_out("[krx] --no-run: do not call run.bat.\n");
        return 0;
    }

    const std::string runner = find_runner(runbat_arg, have_runbat);
    if (runner.empty()) {
        write_err(
            "[krx] run.bat not found.\n"
            "  You can:\n"
            "    - put run.bat in ~/.kelvrun/scripts/run.bat\n"
            "    - or use --runbat <full path>\n"
            "    - or set environment variable KELVRUN_RUNBAT\n");
        return 2;
    }
    write_out("[krx] Calling: " + runner + "\n");

    // The runner was checked relative to this process's directory but starts
    // in the work directory: hand it over absolute so the checked file runs.
    std::string to_start = runner;
    {
        const fs::path rp = to_path(runner);
        std::error_code ec;
        if (!rp.is_absolute()) {
            fs::path abs = fs::absolute(rp, ec);
            if (!ec) to_start = from_path(abs);
        }
    }
    const StartResult r = start_runner(to_start, from_path(work), detach);
    if (!r.started) {
        write_err("[krx] Failed to launch run.bat: " + runner + "\n" + "  Win32 error " + std::to_string(r.error) +
                  ": " + r.error_text + "\n");
        return 3;
    }
    return r.status;
}

}  // namespace

int krx_main(const std::vector<std::string>& args) {
    const int status = run(args);
    // Told once at the end rather than at every write.
    if (!output_lost()) return status;
    write_err("[krx] Failed to write to standard output\n");
    return status == 0 ? 1 : status;
}

}  // namespace krx
