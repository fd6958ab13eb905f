// The About box and the Licence box it opens.
#include <windows.h>
#include <shellapi.h>

#include <cstring>

#include "frontend/dialogs/dialogs.h"
#include "frontend/dialogs/dlgtemplate_win32.h"
#include "frontend/dialogs/licence_text.h"

namespace {

// Builds two modal dialogs from in-memory templates. show_about_box opens the first, whose buttons
// lead to the Licence box or to a web page through a replaceable opener. The text controls are
// created empty and filled when each dialog gets WM_INITDIALOG. For the licence, fill_licence
// measures text in the control's own font, wrap_licence breaks it into lines, and the result is
// spread over a fixed column of one-line controls. The opener in g_open_page is the only state
// that outlives a call.
enum : WORD {
  kIdName = 1002,
  kIdRelease = 1003,
  kIdNotice = 1004,
  kIdLicence = 1005,
  kIdWebSite = 1006,
  kIdFirstLicenceLine = 1000,
};
// Sizes the arrays in Wrapped and the column of controls alike. At 8 units a line from y = 10, 29
// lines would end at 242, just above the OK button at 243; more need a taller box.
constexpr int kLicenceLines = 24;

constexpr const char* kReleaseText = "Release 0.1.0";
constexpr const char* kNotice =
    "Copyright \xA9 2026 the Morva developers.\r\nFree software under the MIT licence.";

void open_with_shell(const char* url) {
  ShellExecuteA(nullptr, "open", url, nullptr, nullptr, SW_SHOWDEFAULT);
}
// Never null: set_web_page_opener puts the shell version back when given null, so about_proc calls
// it unchecked.
void (*g_open_page)(const char* url) = open_with_shell;

// ---- Licence box ------------------------------------------------------------

struct Wrapped {
  char lines[kLicenceLines][128];
  bool starts_paragraph[kLicenceLines];
  int count;
};

// The words of `text` greedily into lines that `fits` (measured in the
// control's font); paragraphs end at blank lines. Returns false when the
// text needs more lines than there are (the lines that fit are kept).
template <typename Fits>
bool wrap_licence(const char* text, Fits fits, Wrapped* out) {
  out->count = 0;
  char line[128] = "";
  int len = 0;
  bool new_paragraph = true;
  // Stores the pending line and empties it. When all slots are taken it fails and changes nothing,
  // so the earlier lines survive. Only the first line stored after a paragraph break carries the
  // mark.
  auto flush = [&]() -> bool {
    if (out->count == kLicenceLines) return false;
    memcpy(out->lines[out->count], line, size_t(len) + 1);
    out->starts_paragraph[out->count] = new_paragraph;
    new_paragraph = false;
    out->count++;
    len = 0;
    line[0] = 0;
    return true;
  };
  const char* p = text;
  while (*p) {
    if (*p == '\n') {
      // A single newline counts as a space. Only one followed by blanks and then another newline,
      // or the end of the text, closes the paragraph.
      const char* q = p + 1;
      while (*q == ' ' || *q == '\r' || *q == '\t') q++;
      if (*q == '\n' || !*q) {
        if (len && !flush()) return false;
        new_paragraph = true;
        p = q;
        continue;
      }
    }
    if (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') {
      p++;
      continue;
    }
    const char* w = p;
    while (*p && *p != ' ' && *p != '\n' && *p != '\r' && *p != '\t') p++;
    int wl = int(p - w);
    if (wl > 100) wl = 100;  // no word of a licence is this long
    char trial[128];
    int tl = 0;
    if (len) {
      memcpy(trial, line, size_t(len));
      tl = len;
      trial[tl++] = ' ';
    }
    memcpy(trial + tl, w, size_t(wl));
    tl += wl;
    trial[tl] = 0;
    // A word that starts a line is taken without measuring, so one wider than the control gets a
    // line to itself instead of being retried for ever.
    if (len && (tl > 126 || !fits(trial, tl))) {
      if (!flush()) return false;
      memcpy(line, w, size_t(wl));
      len = wl;
      line[len] = 0;
    } else {
      memcpy(line, trial, size_t(tl) + 1);
      len = tl;
    }
  }
  return !len || flush();
}

void fill_licence(HWND dlg) {
  HWND first = GetDlgItem(dlg, kIdFirstLicenceLine);
  RECT r;
  GetClientRect(first, &r);
  HDC dc = GetDC(first);
  // A fresh DC holds the system font, so the widths would be wrong without the font the control
  // draws with.
  HGDIOBJ old = SelectObject(dc, HGDIOBJ(SendMessageA(first, WM_GETFONT, 0, 0)));
  auto fits = [&](const char* s, int n) {
    SIZE sz;
    return GetTextExtentPoint32A(dc, s, n, &sz) && sz.cx <= r.right;
  };
  Wrapped w;
  wrap_licence(kLicenceText, fits, &w);
  SelectObject(dc, old);
  ReleaseDC(first, dc);
  // The text comes first, whole; spare lines become blank lines between
  // paragraphs, the last paragraphs (the disclaimer) first.
  bool gap_before[kLicenceLines] = {};
  int spare = kLicenceLines - w.count;
  for (int i = w.count - 1; i > 0 && spare > 0; i--)
    if (w.starts_paragraph[i]) {
      gap_before[i] = true;
      spare--;
    }
  int item = 0;
  for (int i = 0; i < w.count && item < kLicenceLines; i++) {
    if (gap_before[i]) SetDlgItemTextA(dlg, kIdFirstLicenceLine + item++, "");
    SetDlgItemTextA(dlg, kIdFirstLicenceLine + item++, w.lines[i]);
  }
  // Clears the controls left over when there are more spare lines than paragraph breaks.
  for (; item < kLicenceLines; item++) SetDlgItemTextA(dlg, kIdFirstLicenceLine + item, "");
}

INT_PTR CALLBACK licence_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowTextA(dlg, "Morva Licence");
      fill_licence(dlg);
      return TRUE;
    case WM_COMMAND:
      // Escape arrives as IDCANCEL, although the box has no Cancel button.
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) EndDialog(dlg, 1);
      return TRUE;
    case WM_CLOSE:
      EndDialog(dlg, 1);
      return TRUE;
  }
  return FALSE;
}

void show_licence_box(HWND owner) {
  dlgtpl::Builder t(50, 50, 226, 263, "Licence");
  for (int i = 0; i < kLicenceLines; i++)
    t.control(dlgtpl::kStatic, SS_LEFT | SS_NOPREFIX, WORD(kIdFirstLicenceLine + i), 10,
              short(10 + 8 * i), 206, 8, "");
  t.control(dlgtpl::kButton, BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, 98, 243, 44, 14, "OK");
  DialogBoxIndirectParamA(GetModuleHandleA(nullptr), t.get(), owner, licence_proc, 0);
}

// ---- About box ----------------------------------------------------------------

INT_PTR CALLBACK about_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowTextA(dlg, "About Morva");
      SetDlgItemTextA(dlg, kIdName, "Morva");
      SetDlgItemTextA(dlg, kIdRelease, kReleaseText);
      SetDlgItemTextA(dlg, kIdNotice, kNotice);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK:
        case IDCANCEL:
          EndDialog(dlg, 1);
          return TRUE;
        case kIdLicence:
          EnableWindow(dlg, FALSE);
          show_licence_box(dlg);
          EnableWindow(dlg, TRUE);
          SetActiveWindow(dlg);
          return TRUE;
        case kIdWebSite:
          g_open_page(kMorvaWebSite);
          return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      EndDialog(dlg, 1);
      return TRUE;
  }
  return FALSE;
}

}  // namespace

void show_about_box(HWND parent, bool disable_parent) {
  dlgtpl::Builder t(140, 40, 214, 70, "About");
  t.control(dlgtpl::kStatic, SS_CENTER | SS_NOPREFIX, kIdName, 10, 6, 194, 8, "");
  t.control(dlgtpl::kStatic, SS_CENTER | SS_NOPREFIX, kIdRelease, 10, 16, 194, 16, "");
  t.control(dlgtpl::kStatic, SS_CENTER | SS_NOPREFIX, kIdNotice, 10, 34, 194, 16, "");
  t.control(dlgtpl::kButton, BS_PUSHBUTTON | WS_TABSTOP, kIdLicence, 6, 52, 70, 14,
            "View &Licence");
  t.control(dlgtpl::kButton, BS_PUSHBUTTON | WS_TABSTOP, kIdWebSite, 84, 52, 70, 14,
            "Visit &Web Site");
  t.control(dlgtpl::kButton, BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, 160, 52, 48, 14, "&Close");
  if (disable_parent && parent) EnableWindow(parent, FALSE);
  DialogBoxIndirectParamA(GetModuleHandleA(nullptr), t.get(), parent, about_proc, 0);
  // Same condition as before the box, and the box's result is not looked at, so the parent is
  // enabled again even when the dialog could not be created.
  if (disable_parent && parent) {
    EnableWindow(parent, TRUE);
    SetActiveWindow(parent);
  }
}

void set_web_page_opener(void (*open)(const char* url)) {
  g_open_page = open ? open : open_with_shell;
}
