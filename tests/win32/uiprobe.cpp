/*
 * Reads and drives windows that belong to another process, keeping no state between calls: each
 * query enumerates or asks the windows afresh. Questions go out as sent messages with a timeout,
 * so a target that stops answering gives an empty or failed result and does not block the test.
 * Key presses, button commands and close requests are posted, so they return before the target has
 * acted and a caller must wait for the effect. Tree items need a structure that lies in the
 * target's own memory, which a small helper class allocates and frees there.
 */
#include "tests/win32/uiprobe.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace uiprobe {

namespace {

// Limits one message, not a whole call: text_of sends two, so it can take about twice this long.
constexpr UINT kMessageTimeoutMs = 2000;

struct EnumState {
  // Zero matches windows of every process.
  DWORD pid;
  std::vector<Window>* out;
};

BOOL CALLBACK collect_top_level(HWND hwnd, LPARAM lp) {
  auto* st = reinterpret_cast<EnumState*>(lp);
  DWORD pid = 0;
  // The owner is checked before any text is read, so windows of other processes are sent no
  // messages when a pid is given.
  GetWindowThreadProcessId(hwnd, &pid);
  if (st->pid == 0 || st->pid == pid)
    st->out->push_back({hwnd, pid, class_of(hwnd), text_of(hwnd), IsWindowVisible(hwnd) != 0});
  // Returning FALSE would end the enumeration at this window.
  return TRUE;
}

BOOL CALLBACK collect_child(HWND hwnd, LPARAM lp) {
  auto* out = reinterpret_cast<std::vector<Control>*>(lp);
  out->push_back({hwnd, GetDlgCtrlID(hwnd), class_of(hwnd), text_of(hwnd),
                  IsWindowVisible(hwnd) != 0, IsWindowEnabled(hwnd) != 0});
  return TRUE;
}

// Both sides are stripped and compared without regard to case, so "&Cancel" matches "cancel".
bool same_label(const std::string& a, const char* b) {
  std::string x = strip_accelerator(a), y = strip_accelerator(b);
  if (x.size() != y.size()) return false;
  // tolower needs a value in unsigned char range; a plain char above 0x7F could be negative.
  for (size_t i = 0; i < x.size(); i++)
    if (std::tolower(static_cast<unsigned char>(x[i])) !=
        std::tolower(static_cast<unsigned char>(y[i])))
      return false;
  return true;
}

}  // namespace

std::vector<Window> list_top_level(DWORD pid) {
  std::vector<Window> out;
  EnumState st{pid, &out};
  EnumWindows(collect_top_level, reinterpret_cast<LPARAM>(&st));
  return out;
}

HWND wait_for_window(DWORD pid, const char* title, int timeout_ms, HANDLE process) {
  DWORD start = GetTickCount();
  for (;;) {
    // Looking comes before the timeout test, so a timeout of 0 still makes one full pass.
    for (const Window& w : list_top_level(pid))
      if (w.visible && (!title || w.title == title)) return w.hwnd;
    // The unsigned subtraction stays right when the tick counter wraps round to zero.
    if (static_cast<int>(GetTickCount() - start) >= timeout_ms) return nullptr;
    // The process ending is an event to wait on; windows appearing are not,
    // so poll them in short steps.
    if (process && WaitForSingleObject(process, 25) == WAIT_OBJECT_0) {
      // One last look, for a matching window that appeared after the pass above.
      for (const Window& w : list_top_level(pid))
        if (w.visible && (!title || w.title == title)) return w.hwnd;
      return nullptr;
    }
    // With a process handle the 25 ms wait already paces the loop; without one this sleep does.
    if (!process) Sleep(25);
  }
}

// Asks for the length, then for the text. A failure gives an empty string, which a caller cannot
// tell from a window without text.
std::string text_of(HWND hwnd) {
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutA(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs,
                           &len))
    return std::string();
  // The extra character is room for the terminator: "OK" has length 2 and needs a buffer of 3.
  std::string s(len + 1, '\0');
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutA(hwnd, WM_GETTEXT, len + 1, reinterpret_cast<LPARAM>(&s[0]),
                           SMTO_ABORTIFHUNG, kMessageTimeoutMs, &got))
    return std::string();
  // The text can change between the two messages and the reported length may be too large, so the
  // smaller count wins.
  s.resize(got < len ? got : len);
  return s;
}

std::string class_of(HWND hwnd) {
  char buf[256];
  int n = GetClassNameA(hwnd, buf, sizeof buf);
  return n > 0 ? std::string(buf, n) : std::string();
}

std::vector<Control> controls_of(HWND parent) {
  std::vector<Control> out;
  EnumChildWindows(parent, collect_child, reinterpret_cast<LPARAM>(&out));
  return out;
}

std::string strip_accelerator(const std::string& label) {
  std::string out;
  for (size_t i = 0; i < label.size(); i++) {
    if (label[i] == '&') {
      // The second "&" of a pair is skipped along with the first: "Save && E&xit" becomes "Save &
      // Exit". A lone "&" at the end is dropped.
      if (i + 1 < label.size() && label[i + 1] == '&') out += '&', i++;
      continue;
    }
    out += label[i];
  }
  return out;
}

bool read_message_box(HWND box, MessageBoxContent* out) {
  if (!IsWindow(box)) return false;
  out->caption = text_of(box);
  out->text.clear();
  out->buttons.clear();
  for (const Control& c : controls_of(box)) {
    if (!c.visible) continue;
    // A Static without text, such as one showing an icon, would otherwise add an empty line.
    if (_stricmp(c.class_name.c_str(), "Static") == 0 && !c.text.empty()) {
      if (!out->text.empty()) out->text += "\n";
      out->text += c.text;
    } else if (_stricmp(c.class_name.c_str(), "Button") == 0) {
      out->buttons.push_back(strip_accelerator(c.text));
    }
  }
  return true;
}

bool press_button(HWND parent, const char* label) {
  for (const Control& c : controls_of(parent)) {
    if (_stricmp(c.class_name.c_str(), "Button") != 0 || !same_label(c.text, label)) continue;
    // A dialog acts on WM_COMMAND from its button; posting it works whatever
    // thread owns the dialog and does not wait for its modal loop to end.
    HWND owner = GetParent(c.hwnd);
    // True means only that the command was queued, not that the dialog has handled it.
    return PostMessageA(owner, WM_COMMAND, MAKEWPARAM(c.id, BN_CLICKED),
                        reinterpret_cast<LPARAM>(c.hwnd)) != 0;
  }
  return false;
}

bool send_chars(HWND hwnd, const char* text) {
  // Bytes are read as unsigned so that 0xE9 is passed as 0xE9 and not sign-extended.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++)
    if (!PostMessageA(hwnd, WM_CHAR, *p, 1)) return false;
  return true;
}

bool send_key(HWND hwnd, int vk) {
  UINT scan = MapVirtualKeyA(static_cast<UINT>(vk), 0);
  // Repeat count 1 in the low word, scan code from bit 16: a scan code of 0x1C gives 0x001C0001.
  LPARAM down = 1 | (static_cast<LPARAM>(scan) << 16);
  // A release also carries bit 30, key was down before, and bit 31, key is going up.
  LPARAM up = down | (1L << 30) | (1L << 31);
  return PostMessageA(hwnd, WM_KEYDOWN, static_cast<WPARAM>(vk), down) &&
         PostMessageA(hwnd, WM_KEYUP, static_cast<WPARAM>(vk), up);
}

bool close_window(HWND hwnd) { return PostMessageA(hwnd, WM_CLOSE, 0, 0) != 0; }

// Sent, unlike press_button, so the control has changed by the time this returns. If the click
// opens a modal dialog, the call is held until the timeout and returns false.
bool click(HWND control) {
  DWORD_PTR r = 0;
  return SendMessageTimeoutA(control, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &r) !=
         0;
}

bool set_text(HWND control, const char* text) {
  DWORD_PTR r = 0;
  // The system carries WM_SETTEXT strings across processes, so a local pointer will do here.
  return SendMessageTimeoutA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text),
                             SMTO_ABORTIFHUNG, kMessageTimeoutMs, &r) != 0;
}

namespace {
bool is_combo(HWND list) { return _stricmp(class_of(list).c_str(), "ComboBox") == 0; }
LRESULT send(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  DWORD_PTR r = 0;
  // The -1 equals LB_ERR and CB_ERR, so callers treat a timeout like an error from the control.
  if (!SendMessageTimeoutA(w, msg, wp, lp, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &r))
    return -1;
  return static_cast<LRESULT>(r);
}
}  // namespace

std::vector<std::string> list_entries(HWND list) {
  bool combo = is_combo(list);
  std::vector<std::string> out;
  // On failure n is -1, the loop does not run and the list comes back empty.
  LRESULT n = send(list, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; i++) {
    // Asked for in UTF-16: Wine hands entry texts to another process in that
    // form whichever form was asked for.
    DWORD_PTR len = 0;
    if (!SendMessageTimeoutW(list, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, WPARAM(i), 0,
                             SMTO_ABORTIFHUNG, kMessageTimeoutMs, &len) ||
        LRESULT(len) < 0)
      len = 0;
    std::wstring t(size_t(len) + 1, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(list, combo ? CB_GETLBTEXT : LB_GETTEXT, WPARAM(i),
                             reinterpret_cast<LPARAM>(&t[0]), SMTO_ABORTIFHUNG, kMessageTimeoutMs,
                             &got) ||
        LRESULT(got) < 0)
      got = 0;
    // An entry that could not be read becomes empty but is still added, so positions in the result
    // remain the indexes pick_list_entry takes.
    t.resize(size_t(got));
    char buf[1024] = "";
    WideCharToMultiByte(CP_ACP, 0, t.c_str(), -1, buf, sizeof buf, nullptr, nullptr);
    out.push_back(buf);
  }
  return out;
}

int list_selection(HWND list) {
  return int(send(list, is_combo(list) ? CB_GETCURSEL : LB_GETCURSEL, 0, 0));
}

bool pick_list_entry(HWND list, int index, bool double_click) {
  bool combo = is_combo(list);
  // Selecting by message sends the dialog no notification, hence the posts below. An index past
  // the end gives -1 and nothing is posted.
  if (send(list, combo ? CB_SETCURSEL : LB_SETCURSEL, WPARAM(index), 0) != index) return false;
  HWND parent = GetParent(list);
  int id = GetDlgCtrlID(list);
  // LBN_SELCHANGE and CBN_SELCHANGE are both 1, the double clicks both 2.
  if (!PostMessageA(parent, WM_COMMAND, MAKEWPARAM(id, 1), reinterpret_cast<LPARAM>(list)))
    return false;
  // Posted second, so the dialog sees the selection change before the double click.
  return !double_click ||
         PostMessageA(parent, WM_COMMAND, MAKEWPARAM(id, 2), reinterpret_cast<LPARAM>(list));
}

namespace {
// A block of memory in the process owning `window`, for messages whose
// arguments point at structures (the system copies none of them).
class RemoteBlock {
 public:
  RemoteBlock(HWND window, size_t size) : size_(size) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // If the process cannot be opened, at_ stays null and write and read return false.
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process_) at_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT, PAGE_READWRITE);
  }
  ~RemoteBlock() {
    // The memory goes first, since freeing it needs the process handle.
    if (at_) VirtualFreeEx(process_, at_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  // An address in the other process: pass it in messages or offset it, but never dereference it
  // here.
  char* at() const { return static_cast<char*>(at_); }
  bool write(size_t off, const void* data, size_t n) {
    SIZE_T done = 0;
    return at_ && off + n <= size_ &&
           WriteProcessMemory(process_, at() + off, data, n, &done) && done == n;
  }
  bool read(size_t off, void* data, size_t n) {
    SIZE_T done = 0;
    return at_ && off + n <= size_ &&
           ReadProcessMemory(process_, at() + off, data, n, &done) && done == n;
  }

 private:
  HANDLE process_ = nullptr;
  void* at_ = nullptr;
  size_t size_;
};

std::string tree_item_text(HWND tree, HTREEITEM item, bool* expanded) {
  // The item structure lies at offset 0 and its text buffer at 512. The control reads the
  // structure in its own layout, so both processes need the same pointer size.
  RemoteBlock block(tree, 1024);
  TVITEMA it = {};
  it.mask = TVIF_TEXT | TVIF_STATE;
  it.hItem = item;
  it.stateMask = TVIS_EXPANDED;
  it.pszText = block.at() + 512;
  it.cchTextMax = 256;
  if (!block.write(0, &it, sizeof it)) return std::string();
  if (send(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(block.at())) <= 0) return std::string();
  // One byte more than is read back, so the text is terminated even if all 256 bytes are filled.
  char text[257] = "";
  // The control wrote the state into the remote copy, so it has to be fetched back.
  block.read(0, &it, sizeof it);
  block.read(512, text, 256);
  *expanded = (it.state & TVIS_EXPANDED) != 0;
  return text;
}

void collect_tree(HWND tree, HTREEITEM first, const std::string& prefix,
                  std::vector<TreeItem>* out) {
  // Siblings are walked by the loop and children by recursion, each parent being added before its
  // children. A child "SSH" under "Connection" gets the path "Connection/SSH".
  for (HTREEITEM h = first; h;
       h = reinterpret_cast<HTREEITEM>(send(tree, TVM_GETNEXTITEM, TVGN_NEXT,
                                            reinterpret_cast<LPARAM>(h)))) {
    bool expanded = false;
    std::string path = prefix + tree_item_text(tree, h, &expanded);
    out->push_back({h, path, expanded});
    HTREEITEM child = reinterpret_cast<HTREEITEM>(
        send(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(h)));
    if (child) collect_tree(tree, child, path + "/", out);
  }
}
}  // namespace

std::vector<TreeItem> tree_items(HWND tree) {
  std::vector<TreeItem> out;
  HTREEITEM root = reinterpret_cast<HTREEITEM>(send(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
  if (root) collect_tree(tree, root, "", &out);
  return out;
}

bool select_tree_item(HWND tree, const char* path) {
  // If several items share a path, the first in display order is taken.
  for (const TreeItem& t : tree_items(tree))
    if (t.path == path)
      return send(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(t.item)) > 0;
  return false;
}

HWND focus_of(HWND window) {
  GUITHREADINFO gi = {};
  // GetGUIThreadInfo fails unless the size is filled in.
  gi.cbSize = sizeof gi;
  DWORD thread = GetWindowThreadProcessId(window, nullptr);
  if (!GetGUIThreadInfo(thread, &gi)) return nullptr;
  return gi.hwndFocus;
}

bool send_alt_char(HWND window, char letter) {
  // Alt held: bit 29 of the key data.
  return PostMessageA(window, WM_SYSCHAR, static_cast<unsigned char>(letter), (1L << 29) | 1) != 0;
}

bool capture_client_pixels(HWND hwnd, int* width, int* height, std::vector<unsigned>* pixels) {
  RECT rc;
  if (!GetClientRect(hwnd, &rc)) return false;
  int w = rc.right - rc.left, h = rc.bottom - rc.top;
  // A minimised window has an empty client area and ends here.
  if (w <= 0 || h <= 0) return false;
  HDC src = GetDC(hwnd);
  if (!src) return false;
  HDC mem = CreateCompatibleDC(src);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top row first
  bi.bmiHeader.biPlanes = 1;
  // At 32 bits a row has no padding, so the pixels can be copied below as one block.
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(src, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  if (bmp && bits) {
    HGDIOBJ old = SelectObject(mem, bmp);
    ok = BitBlt(mem, 0, 0, w, h, src, 0, 0, SRCCOPY) != 0;
    // GDI may batch its drawing; the bits must not be read directly before it is flushed.
    GdiFlush();
    // A bitmap cannot be deleted while it is selected into a device context.
    SelectObject(mem, old);
    if (ok) {
      const unsigned* p = static_cast<const unsigned*>(bits);
      pixels->assign(p, p + static_cast<size_t>(w) * h);
      // The top byte is unused in this format and is cleared so that pixels compare by colour
      // alone.
      for (unsigned& px : *pixels) px &= 0xFFFFFF;
      *width = w;
      *height = h;
    }
  }
  if (bmp) DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(hwnd, src);
  return ok;
}

bool capture_client(HWND hwnd, const char* path) {
  int w = 0, h = 0;
  std::vector<unsigned> px;
  if (!capture_client_pixels(hwnd, &w, &h, &px)) return false;
  // BMP rows are padded to a multiple of 4 bytes: width 5 gives 15 + 3 = 18, rounded down to 16.
  size_t row = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
  BITMAPFILEHEADER fh = {};
  BITMAPINFOHEADER ih = {};
  ih.biSize = sizeof ih;
  ih.biWidth = w;
  ih.biHeight = h;  // bottom row first in the file
  ih.biPlanes = 1;
  ih.biBitCount = 24;
  ih.biCompression = BI_RGB;
  ih.biSizeImage = static_cast<DWORD>(row * h);
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof ih;
  fh.bfSize = fh.bfOffBits + ih.biSizeImage;
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  bool ok = fwrite(&fh, sizeof fh, 1, f) == 1 && fwrite(&ih, sizeof ih, 1, f) == 1;
  // Starts zeroed, and the pixel loop does not touch the padding, so those bytes stay 0.
  std::vector<unsigned char> line(row, 0);
  for (int y = h - 1; ok && y >= 0; y--) {
    for (int x = 0; x < w; x++) {
      unsigned p = px[static_cast<size_t>(y) * w + x];
      // Blue comes first in the file: 0x112233 is stored as 33 22 11.
      line[x * 3 + 0] = static_cast<unsigned char>(p);
      line[x * 3 + 1] = static_cast<unsigned char>(p >> 8);
      line[x * 3 + 2] = static_cast<unsigned char>(p >> 16);
    }
    ok = fwrite(line.data(), 1, row, f) == row;
  }
  // The file is closed even after a failed write, and a failed close counts as failure because
  // buffered data may be lost.
  return fclose(f) == 0 && ok;
}

}  // namespace uiprobe
