#include "terminal/vt_parser.h"

#include <cstring>

namespace {

inline bool default_control(uint32_t b) { return b < 0x20 || (b >= 0x7F && b < 0xA0); }

inline int palette_entry_digit(uint32_t c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'A' && c <= 'L') return int(c - 'A' + 10);
  if (c >= 'a' && c <= 'l') return int(c - 'a' + 10);
  return -1;
}

inline int hex_digit(uint32_t c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  return -1;
}

inline uint32_t saturating_digit(uint32_t v, uint32_t digit) {
  v = v * 10 + digit;
  return v > kVtParamMax ? kVtParamMax : v;
}

}  // namespace

namespace {
// The length of a UTF-8 text character by its first byte: 1 for printable
// ASCII, 2 and 3 for the lead bytes of the forms that the run decoder
// takes (no overlong two-byte leads); 0 for the rest.
struct Utf8Lengths {
  uint8_t n[256];
  constexpr Utf8Lengths() : n() {
    for (int b = 0x20; b < 0x7F; b++) n[b] = 1;
    for (int b = 0xC2; b < 0xE0; b++) n[b] = 2;
    for (int b = 0xE0; b < 0xF0; b++) n[b] = 3;
  }
};
constexpr Utf8Lengths kUtf8LenTable;
constexpr const uint8_t* kUtf8Len = kUtf8LenTable.n;
}  // namespace

void VtParser::reset() {
  state_ = State::Ground;
  utf_need_ = 0;
  intermediate_ = 0;
  osc_len_ = 0;
  esc_s_armed_ = false;
}

int VtParser::feed(const uint8_t* data, int len) {
  int i = 0;
  stop_ = false;
  while (i < len) {
    // Ground-state fast path: runs of printable ASCII go to the screen whole.
    if (state_ == State::Ground && utf_need_ == 0 && mode.sco_mode == 0 && mode.cset != 0xDB00) {
      int j = i;
      // Eight bytes at a time while all of them are printable.
      constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
      // The lowest flagged byte of the mask is exactly the first one that
      // is not printable (borrows and carries only reach bytes after it).
      bool ended = false;
      while (len - j >= 8) {
        uint64_t x;
        memcpy(&x, data + j, 8);
        uint64_t bad = (((x - kOnes * 0x20) & ~x) | ((x + kOnes * 0x01) | x)) & kHigh;
        if (bad) {
          j += __builtin_ctzll(bad) >> 3;
          ended = true;
          break;
        }
        j += 8;
      }
      if (!ended)
        while (j < len && data[j] >= 0x20 && data[j] < 0x7F) j++;
      if (j > i) {
        d_->print_run(mode.utf8 ? 0xD800 : mode.cset, data + i, j - i);
        i = j;
        continue;
      }
    }
    // UTF-8 fast path: a whole two- or three-byte sequence for a printable
    // character, decoded at once. Anything unusual (a sequence cut by the
    // end of the data, overlong forms, surrogates, noncharacters, the
    // byte-order mark) takes the byte-wise decoder.
    // Text mixing such characters with short runs of printable ASCII is
    // decoded into a buffer and handed over whole; a long ASCII run is left
    // to the path above.
    if (state_ == State::Ground && utf_need_ == 0 && mode.utf8 && data[i] >= 0xC2 && data[i] < 0xF0) {
      const bool ascii_ok = mode.sco_mode == 0 && mode.cset != 0xDB00;
      // Each character is decoded without a branch on its kind (text mixes
      // them at random, so such a branch would mostly be mispredicted): its
      // length comes from a table, every form is computed and the right
      // one chosen. The loop stops at anything else.
      uint32_t chars[128];
      int count = 0, j = i, ascii_run = 0;
      while (j < len && count < 128) {
        uint32_t b0 = data[j];
        int n = kUtf8Len[b0];
        if (n == 0 || n > len - j) break;
        uint32_t b1 = data[j + (n > 1)], b2 = data[j + 2 * (n > 2)];
        uint32_t c2 = (b0 & 0x1F) << 6 | (b1 & 0x3F);
        uint32_t c3 = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
        c2 = c2 < 0xA0 ? 0xFFFD : c2;  // C1 controls are not taken from UTF-8
        bool cont1 = (b1 & 0xC0) == 0x80, cont2 = (b2 & 0xC0) == 0x80;
        bool ok3 = cont1 & cont2 & (c3 >= 0x800) & ((c3 < 0xD800) | (c3 >= 0xE000)) & (c3 != 0xFEFF) & (c3 < 0xFFFE);
        // Chosen by indexing, which compilers keep free of branches.
        const bool ok[4] = {false, ascii_ok && ascii_run < 16, cont1, ok3};
        const uint32_t form[4] = {0, 0xD800 | b0, c2, c3};
        if (!ok[n]) break;
        chars[count++] = form[n];
        ascii_run = (ascii_run + 1) * (n == 1);
        j += n;
      }
      if (count) {
        i = j;
        if (count == 1) d_->print(chars[0]);
        else d_->print_chars(chars, count);
        if (stop_) {
          stop_ = false;
          return i;
        }
        continue;
      }
    }
    // CSI fast path: "[" after ESC, and the parameter digits and
    // separators, which are most of an SGR sequence's bytes, without the
    // per-byte trip through the decoder (in these states bytes are taken
    // raw, so this is what byte_slow would do with them).
    if (state_ == State::Csi) {
      // The parameters are kept in registers meanwhile and stored back
      // before anything else sees them.
      int j = i, idx = csi_index_, count = params_.count;
      uint32_t given = params_.given, sub = params_.sub;
      uint32_t v = idx < kVtMaxParams ? params_.value[idx] : 0;  // the argument being read
      int final_byte = -1;
      while (j < len) {
        uint8_t b = data[j];
        if (uint8_t(b - '0') <= 9) {
          if (len - j >= 4) {
            // A number of up to three digits from four bytes at once,
            // without a branch on its length: the first byte that is not a
            // digit ends it (as above, the lowest flag is exact), and the
            // digits are combined in pairs.
            uint32_t x;
            memcpy(&x, data + j, 4);
            uint32_t d = x - 0x30303030u;
            uint32_t stop = ((d + 0x76767676u) | d) & 0x80808080u;
            if (stop) {
              int nd = __builtin_ctz(stop) >> 3;  // 1 to 3
              uint32_t t = d << (8 * (4 - nd));
              uint64_t pairs = ((uint64_t(t & 0x0F0F0F0Fu) * 2561) >> 8) & 0x00FF00FFu;
              uint32_t num = uint32_t(((pairs * 6553601) >> 16) & 0xFFFF);
              static constexpr uint32_t kPow10[4] = {1, 10, 100, 1000};
              // What saturating_digit() per digit gives (v is at most kVtParamMax).
              v = v * kPow10[nd] + num;
              if (v > kVtParamMax) v = kVtParamMax;
              j += nd;
              if (idx < kVtMaxParams) given |= 1u << idx;
              continue;
            }
          }
          // A whole number at once.
          do v = saturating_digit(v, uint32_t(data[j] - '0'));
          while (++j < len && uint8_t(data[j] - '0') <= 9);
          if (idx < kVtMaxParams) given |= 1u << idx;
        } else if (b == ';' || b == ':') {
          // What csi_separator does.
          if (idx < kVtMaxParams) {
            params_.value[idx] = v;
            idx++;
          }
          if (idx < kVtMaxParams) {
            v = 0;
            count = idx + 1;
            if (b == ':') sub |= 1u << idx;
          }
          j++;
        } else {
          if (b >= 0x40 && b <= 0x7E) {
            final_byte = b;  // the final byte (what state_byte does with it)
            j++;
          }
          break;
        }
      }
      if (idx < kVtMaxParams) params_.value[idx] = v;
      csi_index_ = idx;
      params_.count = count;
      params_.given = given;
      params_.sub = sub;
      if (final_byte >= 0) {
        state_ = State::Ground;
        d_->csi_dispatch(vt_id_rt(uint8_t(final_byte), intermediate_, intermediate2_), params_);
      }
      if (j > i) {
        i = j;
        if (stop_) {
          stop_ = false;
          return i;
        }
        continue;
      }
    } else if (state_ == State::Escape && data[i] == '[' && intermediate_ == 0) {
      start_csi();
      i++;
      continue;
    } else if (data[i] == 27 && state_ == State::Ground && utf_need_ == 0 && !mode.vt52 && mode.esc &&
               (!mode.control_table || mode.control_table[27] != 0xFF)) {
      // ESC in the ground state, a control in every set (what byte_slow
      // and control_or_state do with it); with "[" after it, a CSI at once.
      if (i + 1 < len && data[i + 1] == '[') {
        start_csi();
        i += 2;
        continue;
      }
      state_ = State::Escape;
      intermediate_ = 0;
      i++;
      continue;
    }
    byte_slow(data[i++]);
    if (stop_) {
      stop_ = false;
      return i;
    }
  }
  esc_s_armed_ = false;
  return len;
}

void VtParser::byte_slow(uint8_t b) {
  if (state_ != State::Ground) {
    control_or_state(b);
    return;
  }
  const uint8_t* ct = mode.control_table;
  auto is_control = [ct](uint32_t x) { return ct ? ct[x] != 0xFF : default_control(x); };
  if (mode.utf8) {
    if (utf_need_ > 0) {
      if ((b & 0xC0) == 0x80) {
        utf_cp_ = (utf_cp_ << 6) | (b & 0x3F);
        if (--utf_need_ > 0) return;
        uint32_t c = utf_cp_;
        bool bad = (c <= 0x7F && utf_len_ == 2) || (c <= 0x7FF && utf_len_ == 3) ||
                   (c <= 0xFFFF && utf_len_ == 4) || (c <= 0x1FFFFF && utf_len_ == 5) ||
                   (c <= 0x3FFFFFF && utf_len_ == 6) || (c >= 0xD800 && c < 0xE000) ||
                   c > 0x10FFFF || c == 0xFFFE || c == 0xFFFF;
        if (bad) {
          c = 0xD961;
        } else if (c < 0xA0) {
          c = 0xFFFD;
        } else if ((c >= 0xE0000 && c <= 0xE007F) || c == 0xFEFF) {
          return;
        }
        decoded(c);
        return;
      }
      // A sequence cut short: show the damage, then take this byte afresh.
      utf_need_ = 0;
      decoded(0xD961);
      if (state_ != State::Ground) {
        control_or_state(b);
        return;
      }
    }
    if (b < 0x80) {
      decoded(is_control(b) ? b : 0xD800 | b);
    } else if ((b & 0xE0) == 0xC0) {
      utf_need_ = 1, utf_len_ = 2, utf_cp_ = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      utf_need_ = 2, utf_len_ = 3, utf_cp_ = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      utf_need_ = 3, utf_len_ = 4, utf_cp_ = b & 0x07;
    } else if ((b & 0xFC) == 0xF8) {
      utf_need_ = 4, utf_len_ = 5, utf_cp_ = b & 0x03;
    } else if ((b & 0xFE) == 0xFC) {
      utf_need_ = 5, utf_len_ = 6, utf_cp_ = b & 0x01;
    } else {
      decoded(0xD961);
    }
    return;
  }
  if (mode.sco_mode && b != 8 && b != 10 && b != 13 && b != 27) {
    decoded(0xDA00 | (mode.sco_mode == 2 ? (b | 0x80) : b));
    return;
  }
  switch (mode.cset) {
    case 0xD900:
      decoded(is_control(b) ? b : 0xD900 | b);
      break;
    case 0xDA00:
      decoded(b > 31 ? 0xDA00 | b : b);
      break;
    case 0xDB00:
      if (b == '#') {
        decoded(0xD97D);
        break;
      }
      [[fallthrough]];
    default:
      decoded(is_control(b) ? b : 0xD800 | b);
      break;
  }
}

void VtParser::decoded(uint32_t c) { control_or_state(c); }

void VtParser::control_or_state(uint32_t c) {
  bool low_state = uint8_t(state_) < 5;
  if (c >= 0x80 && c < 0xA0 && low_state && !mode.vt52 && mode.c1) {
    if (c == 0x9A) return;
    state_ = State::Escape;
    intermediate_ = 0;
    state_byte(c - 0x40);
    return;
  }
  if (c == 0x7F && low_state && mode.del) {
    d_->del();
    return;
  }
  if (c < 0x20 && low_state) {
    if (c == 27) {
      if (mode.vt52) {
        state_ = State::Vt52Escape;
      } else if (mode.esc) {
        state_ = State::Escape;
        intermediate_ = 0;
      }
      return;
    }
    d_->execute(uint8_t(c));
    return;
  }
  state_byte(c);
}

void VtParser::start_csi() {
  state_ = State::Csi;
  intermediate_ = 0;
  params_.count = 1;
  params_.given = 0;
  params_.sub = 0;
  params_.value[0] = 0;
  intermediate2_ = 0;
  csi_index_ = 0;
}

inline void VtParser::csi_digit(uint32_t digit) {
  if (csi_index_ < kVtMaxParams) {
    params_.value[csi_index_] = saturating_digit(params_.value[csi_index_], digit);
    params_.given |= 1u << csi_index_;
  }
}

// ";" starts the next parameter, ":" a sub-parameter of the one before.
inline void VtParser::csi_separator(bool sub) {
  if (csi_index_ < kVtMaxParams) csi_index_++;
  if (csi_index_ < kVtMaxParams) {
    params_.value[csi_index_] = 0;
    params_.count = csi_index_ + 1;
    if (sub) params_.sub |= 1u << csi_index_;
  }
}

void VtParser::start_osc() {
  state_ = State::Osc;
  osc_number_ = 0;
  osc_word_ = false;
  osc_len_ = 0;
}

void VtParser::osc_finish() {
  state_ = State::Ground;
  d_->osc_string(osc_number_, osc_word_, osc_buf_, osc_len_);
}

void VtParser::state_byte(uint32_t c) {
  switch (state_) {
    case State::Ground:
      d_->print(c);
      return;

    case State::Escape:
      if (c >= 0x20 && c <= 0x2F) {
        intermediate_ = intermediate_ ? 0xFF : uint8_t(c);
        return;
      }
      if (intermediate_ == 0) {
        if (c == '[') {
          start_csi();
          return;
        }
        if (c == ']') {
          state_ = State::Ground;
          if (mode.osc) start_osc();
          return;
        }
        if (c == 'S') {
          esc_s_armed_ = true;  // stays in the escape state
          return;
        }
        if (c == 'B' && esc_s_armed_) {
          state_ = State::Ground;
          esc_s_armed_ = false;
          d_->esc_s_switch();
          return;
        }
      }
      state_ = State::Ground;
      if (c < 0x100) d_->esc_dispatch(vt_id_rt(uint8_t(c), intermediate_));
      return;

    case State::Csi:
      if (c >= '0' && c <= '9') {
        csi_digit(c - '0');
        return;
      }
      if (c == ';' || c == ':') {
        csi_separator(c == ':');
        return;
      }
      if (c >= 0x20 && c <= 0x3F) {
        if (!intermediate_) {
          intermediate_ = uint8_t(c);
        } else if (intermediate_ >= 0x3C && intermediate_ <= 0x3F && c <= 0x2F && !intermediate2_) {
          intermediate2_ = uint8_t(c);
        } else {
          intermediate_ = 0xFF;
          intermediate2_ = 0;
        }
        return;
      }
      state_ = State::Ground;
      if (c < 0x100) d_->csi_dispatch(vt_id_rt(uint8_t(c), intermediate_, intermediate2_), params_);
      return;

    case State::Osc:
      if (c >= '0' && c <= '9') {
        osc_number_ = saturating_digit(osc_number_, c - '0');
        return;
      }
      switch (c) {
        case 'L':
          if (osc_number_ == 2) {
            osc_number_ = 1;
            return;
          }
          state_ = State::OscString;
          return;
        case 'P':
          state_ = State::OscPalette;
          pal_n_ = 0;
          return;
        case 'R':
          state_ = State::Ground;
          d_->osc_palette_reset();
          return;
        case 'W':
          osc_word_ = true;
          state_ = State::OscWordClass;
          return;
        default:
          state_ = State::OscString;
          return;
      }

    case State::OscWordClass:
      if (c >= '0' && c <= '9') {
        osc_number_ = saturating_digit(osc_number_, c - '0');
        return;
      }
      state_ = State::OscString;
      return;

    case State::OscString:
      if (c == 7 || c == 0x9C) {
        osc_finish();
      } else if (c == 10 || c == 13) {
        state_ = State::Ground;
      } else if (c == 27) {
        state_ = State::OscStringEsc;
      } else if (osc_len_ < int(sizeof osc_buf_)) {
        osc_buf_[osc_len_++] = char(c);
      }
      return;

    case State::OscStringEsc:
      if (c == '\\') {
        osc_finish();
        return;
      }
      state_ = State::Escape;
      intermediate_ = 0;
      state_byte(c);
      return;

    case State::OscPalette: {
      int v = pal_n_ == 0 ? palette_entry_digit(c) : hex_digit(c);
      if (v < 0) {
        state_ = State::Ground;
        return;
      }
      pal_digits_[pal_n_++] = uint8_t(v);
      if (pal_n_ == 7) {
        state_ = State::Ground;
        d_->osc_palette(pal_digits_[0], pal_digits_[1] * 16 + pal_digits_[2],
                        pal_digits_[3] * 16 + pal_digits_[4], pal_digits_[5] * 16 + pal_digits_[6]);
      }
      return;
    }

    case State::Vt52Escape:
      state_ = State::Ground;
      if (c == 'Y') {
        state_ = State::Vt52Row;
      } else if (c == 'b') {
        state_ = State::Vt52Fg;
      } else if (c == 'c') {
        state_ = State::Vt52Bg;
      } else if (c < 0x100) {
        d_->vt52_dispatch(uint8_t(c));
      }
      return;
    case State::Vt52Row:
      state_ = State::Vt52Col;
      d_->vt52_cursor_row(int(c) - 32);
      return;
    case State::Vt52Col:
      state_ = State::Ground;
      d_->vt52_cursor_col(int(c) - 32);
      return;
    case State::Vt52Fg:
    case State::Vt52Bg: {
      bool bg = state_ == State::Vt52Bg;
      state_ = State::Ground;
      d_->vt52_colour(bg, int(c & 0xF));
    }
      return;
  }
}
