// In-memory dialog templates, so the dialogs need no resource script and
// work in any executable that links them.
#pragma once
#include <windows.h>

namespace dlgtpl {

enum ControlClass : WORD { kButton = 0x80, kEdit = 0x81, kStatic = 0x82, kListBox = 0x83 };

// Popup with caption, system menu and modal frame, font 8 "MS Shell Dlg".
constexpr DWORD kDialogStyle =
    DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;

class Builder {
 public:
  // Positions and sizes in dialog units.
  Builder(short x, short y, short cx, short cy, const char* caption,
          const char* window_class = nullptr);
  void control(WORD cls, DWORD style, WORD id, short x, short y, short cx, short cy,
               const char* text);
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(buf_); }

 private:
  void word(WORD w);
  void dword(DWORD d);
  void text(const char* s);
  void align();
  alignas(4) WORD buf_[4096];
  int at_ = 0;
  int items_at_ = 0;  // where the item count lives
};

}  // namespace dlgtpl
