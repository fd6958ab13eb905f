// Bidirectional reordering of one display row.
//
// A compact form of the Unicode bidirectional algorithm for terminal rows:
// explicit embeddings and overrides, weak and neutral types, implicit levels,
// mirroring and the reversal of runs. It works on the cells of one row only;
// the row is one paragraph.
#include "terminal/bidi.h"

#include <cstddef>
#include <vector>

#include "terminal/unicode_tables.h"

namespace {

// The deepest explicit embedding level the algorithm allows; an embedding or
// override that would go deeper is ignored, and so is its PDF.
constexpr int kMaxDepth = 125;

bool is_strong(uint8_t t) { return t == BIDI_L || t == BIDI_R || t == BIDI_AL; }
bool is_r_like(uint8_t t) { return t == BIDI_R || t == BIDI_EN || t == BIDI_AN; }

}  // namespace

BidiClass bidi_class_of(uint32_t c) {
  const BidiRange* r = unicode_bidi_ranges;
  int lo = 0, hi = unicode_bidi_ranges_count - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    if (c > r[mid].last) lo = mid + 1;
    else if (c < r[mid].first) hi = mid - 1;
    else return BidiClass(r[mid].cls);
  }
  return BIDI_ON;
}

bool is_right_to_left(uint32_t c) {
  switch (bidi_class_of(c)) {
    case BIDI_R: case BIDI_AL: case BIDI_RLE: case BIDI_RLO: return true;
    default: return false;
  }
}

uint32_t mirror_glyph(uint32_t c) {
  const MirrorPair* p = unicode_mirror_pairs;
  int lo = 0, hi = unicode_mirror_pairs_count - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    if (c > p[mid].from) lo = mid + 1;
    else if (c < p[mid].from) hi = mid - 1;
    else return p[mid].to;
  }
  return c;
}

void reorder_bidi_line(BidiCell* cells, int count) {
  if (count <= 0) return;
  // Most rows hold no right-to-left text: find out before anything else.
  bool any_rtl = false;
  for (int i = 0; i < count && !any_rtl; i++) {
    const BidiClass k = bidi_class_of(cells[i].wc);
    any_rtl = k == BIDI_R || k == BIDI_AL;
  }
  if (!any_rtl) return;

  // Work arrays, kept between calls (rows are reordered one at a time on the
  // window thread) so that a redraw allocates nothing.
  static std::vector<uint8_t> types, own, levels;
  const size_t n = static_cast<size_t>(count);
  if (types.size() < n) {
    types.resize(n);
    own.resize(n);
    levels.resize(n);
  }
  for (int i = 0; i < count; i++) own[i] = types[i] = bidi_class_of(cells[i].wc);

  int para = 0;
  for (int i = 0; i < count; i++) {
    if (is_strong(types[i])) {
      para = types[i] == BIDI_L ? 0 : 1;
      break;
    }
  }

  // Explicit levels: a stack of (level, override) entries, so that each PDF
  // ends the embedding it closes.
  struct Embedding {
    uint8_t level;
    uint8_t override_class;  // BIDI_ON: no override
  };
  static std::vector<Embedding> stack;
  stack.clear();
  stack.push_back({uint8_t(para), BIDI_ON});
  int overflow = 0;  // embeddings ignored for being too deep, awaiting their PDF
  for (int i = 0; i < count; i++) {
    const uint8_t t = types[i];
    const Embedding cur = stack.back();
    if (t == BIDI_LRE || t == BIDI_LRO || t == BIDI_RLE || t == BIDI_RLO) {
      const bool ltr = t == BIDI_LRE || t == BIDI_LRO;
      const int next = ltr ? (cur.level + 2) & ~1 : (cur.level + 1) | 1;
      if (next <= kMaxDepth && overflow == 0) {
        uint8_t ov = BIDI_ON;
        if (t == BIDI_LRO) ov = BIDI_L;
        if (t == BIDI_RLO) ov = BIDI_R;
        stack.push_back({uint8_t(next), ov});
        if (t == BIDI_LRO) types[i] = BIDI_L;
        if (t == BIDI_RLO) types[i] = BIDI_R;
      } else {
        overflow++;
      }
      levels[i] = stack.back().level;
      continue;
    }
    if (t == BIDI_PDF) {
      if (overflow > 0) overflow--;
      else if (stack.size() > 1) stack.pop_back();
      levels[i] = stack.back().level;
      continue;
    }
    if (t == BIDI_S || t == BIDI_WS) types[i] = BIDI_ON;
    levels[i] = cur.level;
    if (cur.override_class != BIDI_ON) types[i] = cur.override_class;
  }

  // Explicit codes take part in nothing further.
  for (int i = 0; i < count; i++) {
    uint8_t t = own[i];
    if (t == BIDI_LRE || t == BIDI_RLE || t == BIDI_PDF ||
        ((t == BIDI_LRO || t == BIDI_RLO) && types[i] == t))
      types[i] = BIDI_BN;
    if (types[i] == BIDI_LRE || types[i] == BIDI_RLE || types[i] == BIDI_PDF)
      types[i] = BIDI_BN;
  }

  // Weak types.
  for (int i = 0; i < count; i++) {
    if (types[i] != BIDI_NSM) continue;
    if (i == 0) types[i] = para ? BIDI_R : BIDI_L;
    else types[i] = types[i - 1];
  }
  for (int i = 0; i < count; i++) {
    if (types[i] != BIDI_EN) continue;
    for (int j = i - 1; j >= 0; j--) {
      if (is_strong(types[j])) {
        if (types[j] == BIDI_AL) types[i] = BIDI_AN;
        break;
      }
    }
  }
  for (int i = 0; i < count; i++)
    if (types[i] == BIDI_AL) types[i] = BIDI_R;
  for (int i = 1; i + 1 < count; i++) {
    const uint8_t l = types[i - 1], r = types[i + 1];
    if (types[i] == BIDI_ES && l == BIDI_EN && r == BIDI_EN) types[i] = BIDI_EN;
    else if (types[i] == BIDI_CS && l == BIDI_EN && r == BIDI_EN) types[i] = BIDI_EN;
    else if (types[i] == BIDI_CS && l == BIDI_AN && r == BIDI_AN) types[i] = BIDI_AN;
  }
  for (int i = 0; i < count; i++) {
    if (types[i] != BIDI_ET) continue;
    bool en = (i > 0 && types[i - 1] == BIDI_EN) || (i + 1 < count && types[i + 1] == BIDI_EN);
    if (!en) {
      int j = i;
      while (j < count && types[j] == BIDI_ET) j++;
      en = j < count && types[j] == BIDI_EN;
    }
    if (en) types[i] = BIDI_EN;
  }
  for (int i = 0; i < count; i++)
    if (types[i] == BIDI_ES || types[i] == BIDI_ET || types[i] == BIDI_CS) types[i] = BIDI_ON;
  for (int i = 0; i < count; i++) {
    if (types[i] != BIDI_EN) continue;
    for (int j = i - 1; j >= 0; j--) {
      if (is_strong(types[j])) {
        if (types[j] == BIDI_L) types[i] = BIDI_L;
        break;
      }
    }
  }

  // Neutrals.
  if (count > 1) {
    if (types[0] == BIDI_ON) {
      if (types[1] == BIDI_L) types[0] = BIDI_L;
      else if (is_r_like(types[1])) types[0] = BIDI_R;
    }
    int i = 1;
    while (i < count - 1) {
      if (types[i] != BIDI_ON) {
        i++;
        continue;
      }
      int j = i;
      while (j < count - 1 && types[j] == BIDI_ON) j++;
      const uint8_t before = types[i - 1], after = types[j];
      uint8_t to = BIDI_ON;
      if (before == BIDI_L && after == BIDI_L) to = BIDI_L;
      else if (is_r_like(before) && is_r_like(after)) to = BIDI_R;
      if (to != BIDI_ON)
        for (int k = i; k < j; k++) types[k] = to;
      i = j;
    }
    if (types[count - 1] == BIDI_ON) {
      if (types[count - 2] == BIDI_L) types[count - 1] = BIDI_L;
      else if (is_r_like(types[count - 2])) types[count - 1] = BIDI_R;
    }
  }
  for (int i = 0; i < count; i++)
    if (types[i] == BIDI_ON) types[i] = (levels[i] & 1) ? BIDI_R : BIDI_L;

  // Implicit levels.
  for (int i = 0; i < count; i++) {
    const uint8_t t = types[i];
    if (!(levels[i] & 1)) {
      if (t == BIDI_R) levels[i] += 1;
      else if (t == BIDI_EN || t == BIDI_AN) levels[i] += 2;
    } else if (t == BIDI_L || t == BIDI_EN || t == BIDI_AN) {
      levels[i] += 1;
    }
  }

  // Separators, and white space before them or at the end, go back to the
  // paragraph level (by the characters' own classes).
  for (int i = count - 1; i >= 0 && own[i] == BIDI_WS; i--) levels[i] = uint8_t(para);
  for (int i = 0; i < count; i++) {
    if (own[i] != BIDI_B && own[i] != BIDI_S) continue;
    levels[i] = uint8_t(para);
    for (int j = i - 1; j >= 0 && own[j] == BIDI_WS; j--) levels[j] = uint8_t(para);
  }

  int max_level = 0;
  for (int i = 0; i < count; i++) {
    if (levels[i] & 1) cells[i].wc = uint16_t(mirror_glyph(cells[i].wc));
    if (levels[i] > max_level) max_level = levels[i];
  }

  // Reverse every run at level k or above, from the highest level down.
  for (int k = max_level; k >= 1; k--) {
    int i = 0;
    while (i < count) {
      if (levels[i] < k) {
        i++;
        continue;
      }
      int j = i;
      while (j < count && levels[j] >= k) j++;
      for (int a = i, b = j - 1; a < b; a++, b--) {
        BidiCell tmp = cells[a];
        cells[a] = cells[b];
        cells[b] = tmp;
      }
      i = j;
    }
  }
}
