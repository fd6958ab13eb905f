// The matcher works fragment by fragment: a fragment is the pattern up to
// the next "*". The first fragment is anchored at the start of the text;
// each later one is tried at successive positions, leftmost first, and the
// last one, if text remains after it, is re-anchored at the end of the text.
// Backtracking into earlier fragments is never needed: placing a fragment
// as far left as it goes leaves the most text for the ones after it.
#include "ssh/wildcard.h"

#include <cstring>
#include <utility>

namespace {

// Matches the set that starts at *p ("[") against character `c` (or only
// checks its form when c < 0) and leaves *p after its "]". Answers 1 when c
// is in the set, 0 when not, negative for a malformed set.
int match_set(const char** pp, int c) {
  const char* p = *pp + 1;
  bool negate = false;
  if (*p == '^') {
    negate = true;
    p++;
  }
  bool hit = false;
  while (*p != ']') {
    if (*p == '\\') p++;
    if (!*p) return kWildcardUnclosedSet;
    unsigned char lo = static_cast<unsigned char>(*p++);
    unsigned char hi = lo;
    if (*p == '-') {
      p++;
      if (*p == ']') return kWildcardBadRange;
      if (*p == '\\') p++;
      if (!*p) return kWildcardUnclosedSet;
      hi = static_cast<unsigned char>(*p++);
    }
    if (lo > hi) std::swap(lo, hi);
    if (c >= lo && c <= hi) hit = true;
  }
  *pp = p + 1;
  return hit != negate ? 1 : 0;
}

// Matches one fragment of `pattern` at `text`. On success advances both
// pointers past it and answers 1; 0 when it does not match here (including
// the text ending first); negative for a malformed pattern.
int match_fragment(const char** pattern, const char** text) {
  const char* p = *pattern;
  const char* t = *text;
  while (*p && *p != '*') {
    // The pattern's own faults are reported whatever the text holds.
    if (*p == '\\' && !p[1]) return kWildcardTrailingBackslash;
    if (!*t) {
      int r = *p == '[' ? match_set(&p, -1) : 0;
      return r < 0 ? r : 0;
    }
    if (*p == '\\') {
      if (p[1] != *t) return 0;
      p += 2;
    } else if (*p == '[') {
      int r = match_set(&p, static_cast<unsigned char>(*t));
      if (r <= 0) return r;
    } else {
      if (*p != '?' && *p != *t) return 0;
      p++;
    }
    t++;
  }
  *pattern = p;
  *text = t;
  return 1;
}

}  // namespace

int wildcard_match(const char* pattern, const char* text) {
  if (*pattern != '*') {
    int r = match_fragment(&pattern, &text);
    if (r <= 0) return r;
  }
  for (;;) {
    if (!*pattern) return *text ? kWildcardNoMatch : kWildcardMatch;
    while (*pattern == '*') pattern++;
    if (!*pattern) return kWildcardMatch;
    if (!*text) return kWildcardNoMatch;
    bool matched = false;
    for (const char* start = text; *start; start++) {
      const char* p = pattern;
      const char* t = start;
      int r = match_fragment(&p, &t);
      if (r < 0) return r;
      if (r == 0) continue;
      if (!*p && *t) {
        // The last fragment must end where the text does: try it once more,
        // anchored so that it takes the same length at the very end.
        size_t consumed = size_t(t - start);
        const char* at_end = start + std::strlen(start) - consumed;
        const char* p2 = pattern;
        int r2 = match_fragment(&p2, &at_end);
        return r2 < 0 ? r2 : (r2 > 0 ? kWildcardMatch : kWildcardNoMatch);
      }
      pattern = p;
      text = t;
      matched = true;
      break;
    }
    if (!matched) return kWildcardNoMatch;
  }
}
