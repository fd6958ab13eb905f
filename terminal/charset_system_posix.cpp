// The code-page services of the native build, over iconv: the same answers
// Windows gives for the code pages the tables use, so that the translation
// tables can be built and tested on the host. The system ANSI code page is
// 1252 and the OEM code page 437, as on a Western Windows installation.
#include <errno.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>

#include "terminal/charset_system.h"

namespace {

void iconv_name(int codepage, char* buf, size_t size) {
  if (codepage == 65001) snprintf(buf, size, "UTF-8");
  else if (codepage == 20866) snprintf(buf, size, "KOI8-R");
  else if (codepage == 21866) snprintf(buf, size, "KOI8-U");
  else if (codepage == 20127) snprintf(buf, size, "ASCII");
  else if (codepage >= 28591 && codepage <= 28605) snprintf(buf, size, "ISO-8859-%d", codepage - 28590);
  else snprintf(buf, size, "CP%d", codepage);
}

// A converter that lives for one call.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != (iconv_t)-1; }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// The glyphs Windows shows for the control bytes of the OEM code pages when
// asked for glyph characters.
const uint16_t kOemControlGlyphs[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
bool is_oem_codepage(int cp) {
  return cp == 437 || cp == 737 || cp == 775 || cp == 850 || cp == 852 || cp == 855 ||
         cp == 857 || (cp >= 860 && cp <= 866) || cp == 869;
}

int posix_ansi() { return 1252; }
int posix_oem() { return 437; }

bool posix_info(int codepage, int* max_char_size) {
  if (codepage <= 0 || codepage > 65535) return false;
  char name[32];
  iconv_name(codepage, name, sizeof name);
  Converter cv("UTF-16LE", name);
  if (!cv.ok()) return false;
  if (codepage == 65001) {
    *max_char_size = 4;
    return true;
  }
  // A byte that is only the start of a character makes it a multi-byte set.
  *max_char_size = 1;
  for (int b = 0x80; b < 256; b++) {
    char in = char(b);
    char out[8];
    char* ip = &in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    iconv(cv.get(), nullptr, nullptr, nullptr, nullptr);
    if (iconv(cv.get(), &ip, &il, &op, &ol) == (size_t)-1 && errno == EINVAL) {
      *max_char_size = 2;
      break;
    }
  }
  return true;
}

int posix_mb_to_wide(int codepage, int flags, const char* bytes, int len, uint16_t* out,
                     int out_size) {
  if (len < 0) len = int(strlen(bytes)) + 1;
  if (len == 0 || out_size <= 0) return 0;
  char name[32];
  iconv_name(codepage, name, sizeof name);
  Converter cv("UTF-16LE", name);
  if (!cv.ok()) return 0;
  int n = 0;
  const char* ip = bytes;
  size_t il = size_t(len);
  while (il > 0 && n < out_size) {
    char obuf[16];
    char* op = obuf;
    size_t ol = 2;  // one UTF-16 unit at a time keeps the count exact
    char* ipc = const_cast<char*>(ip);
    size_t r = iconv(cv.get(), &ipc, &il, &op, &ol);
    size_t produced = size_t(op - obuf);
    if (r == (size_t)-1 && produced == 0) {
      if (errno == E2BIG) {  // a surrogate pair: needs two units
        op = obuf;
        ol = 8;
        r = iconv(cv.get(), &ipc, &il, &op, &ol);
        produced = size_t(op - obuf);
        if (produced == 0) return 0;
      } else {
        if (flags & kMbErrInvalidChars) return 0;
        out[n++] = 0xFFFD;
        ipc++;
        il--;
      }
    }
    for (size_t k = 0; k + 1 < produced && n < out_size; k += 2) {
      uint16_t u = uint16_t(uint8_t(obuf[k]) | (uint8_t(obuf[k + 1]) << 8));
      if ((flags & kMbUseGlyphChars) && is_oem_codepage(codepage)) {
        if (u > 0 && u < 32) u = kOemControlGlyphs[u];
        else if (u == 0x7F) u = 0x2302;
      }
      out[n++] = u;
    }
    ip = ipc;
  }
  return n;
}

int posix_wide_to_mb(int codepage, int flags, const uint16_t* text, int len, char* out,
                     int out_size, const char* default_char, bool* used_default) {
  if (len < 0) {
    len = 0;
    while (text[len]) len++;
    len++;
  }
  if (len == 0 || out_size <= 0) return 0;
  char name[40];
  iconv_name(codepage, name, sizeof name);
  Converter cv(name, "UTF-16LE");
  if (!cv.ok()) return 0;
  int n = 0;
  for (int i = 0; i < len && n < out_size; i++) {
    char in[4] = {char(text[i] & 0xFF), char(text[i] >> 8), 0, 0};
    size_t il = 2;
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < len) {
      in[2] = char(text[i + 1] & 0xFF);
      in[3] = char(text[i + 1] >> 8);
      il = 4;
    }
    char obuf[8];
    char* ip = in;
    char* op = obuf;
    size_t ol = sizeof obuf;
    iconv(cv.get(), nullptr, nullptr, nullptr, nullptr);
    if (iconv(cv.get(), &ip, &il, &op, &ol) == (size_t)-1) {
      const char* d = default_char ? default_char : "?";
      if (used_default) *used_default = true;
      for (; *d && n < out_size; d++) out[n++] = *d;
      continue;
    }
    if (ip - in == 4) i++;
    size_t produced = size_t(op - obuf);
    if (n + int(produced) > out_size) break;
    memcpy(out + n, obuf, produced);
    n += int(produced);
  }
  return n;
}

bool posix_lead_byte(int codepage, uint8_t byte) {
  if (byte < 0x80 || codepage == 65001) return false;
  char name[32];
  iconv_name(codepage, name, sizeof name);
  Converter cv("UTF-16LE", name);
  if (!cv.ok()) return false;
  char in = char(byte);
  char out[8];
  char* ip = &in;
  char* op = out;
  size_t il = 1, ol = sizeof out;
  return iconv(cv.get(), &ip, &il, &op, &ol) == (size_t)-1 && errno == EINVAL;
}

const CodePageSystem kPosixSystem = {
    posix_ansi, posix_oem, posix_info, posix_mb_to_wide, posix_wide_to_mb, posix_lead_byte,
};

}  // namespace

const CodePageSystem* charset_platform_system() { return &kPosixSystem; }
