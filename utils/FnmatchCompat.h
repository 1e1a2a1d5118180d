// krdesk's own shell-style glob matcher; no platform glob function is used,
// so both builds give the same answers.
#pragma once

namespace fnmatch_compat_detail {

// Path mode: "*" and "?" never match "/" or "\".
constexpr int FNM_PATHNAME = 1;
// The backslash is an ordinary pattern character instead of an escape.
constexpr int FNM_NOESCAPE = 2;

// True when the whole zero-terminated `text` matches the whole `pattern`.
// Supports "*", "?", bracket expressions ("[abc]", "[a-z]", "[!x]", "[^x]",
// ranges compared as signed bytes) and backslash escapes. Other flag bits are
// ignored. Bytewise and case-sensitive; a leading dot is not special.
bool matchHere(const char* pattern, const char* text, int flags);

// matchHere for a name or relative path that a listing gave. Where names may
// hold a "\\" (Linux) it is a character of the name there, so path mode's
// "*" and "?" stop at "/" alone; elsewhere the same as matchHere.
bool matchListedName(const char* pattern, const char* text, int flags);

}  // namespace fnmatch_compat_detail
