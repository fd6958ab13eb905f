#include "frontend/dialogs/dlgtemplate_win32.h"

#include <cstdlib>

namespace dlgtpl {

void Builder::word(WORD w) {
  // The templates are fixed tables of this program; running out of room is
  // a programming error, not an input condition.
  if (at_ >= int(sizeof buf_ / sizeof buf_[0])) abort();
  buf_[at_++] = w;
}

void Builder::dword(DWORD d) {
  word(LOWORD(d));
  word(HIWORD(d));
}

// Template texts are ASCII; widen byte by byte.
void Builder::text(const char* s) {
  for (; s && *s; s++) word(static_cast<unsigned char>(*s));
  word(0);
}

void Builder::align() {
  if (at_ & 1) word(0);
}

Builder::Builder(short x, short y, short cx, short cy, const char* caption,
                 const char* window_class) {
  dword(kDialogStyle);
  dword(0);
  items_at_ = at_;
  word(0);
  word(WORD(x));
  word(WORD(y));
  word(WORD(cx));
  word(WORD(cy));
  word(0);  // no menu
  if (window_class)
    text(window_class);
  else
    word(0);  // the standard dialog class
  text(caption);
  word(8);
  text("MS Shell Dlg");
}

void Builder::control(WORD cls, DWORD style, WORD id, short x, short y, short cx, short cy,
                      const char* label) {
  align();
  dword(style | WS_CHILD | WS_VISIBLE);
  dword(0);
  word(WORD(x));
  word(WORD(y));
  word(WORD(cx));
  word(WORD(cy));
  word(id);
  word(0xFFFF);
  word(cls);
  text(label);
  word(0);  // no creation data
  buf_[items_at_]++;
}

}  // namespace dlgtpl
