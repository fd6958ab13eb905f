// Whole-text wildcard matching, as used to recognise server versions.
//
// "*" matches any run of characters, "?" any one, "[...]" a set (a leading
// "^" negates it; members are characters or ranges "a-z" whose ends may come
// in either order), and a backslash makes the next pattern character literal,
// also inside a set. Matching is case-sensitive.
#pragma once

enum WildcardResult : int {
  kWildcardMatch = 1,
  kWildcardNoMatch = 0,
  kWildcardTrailingBackslash = -1,  // the pattern ends in a lone backslash
  kWildcardUnclosedSet = -2,        // a "[" without its "]"
  kWildcardBadRange = -3,           // a range whose upper end is the closing "]"
};

// Whether the whole of `text` matches `pattern` (both NUL-terminated); a
// malformed pattern gives one of the negative results.
int wildcard_match(const char* pattern, const char* text);
