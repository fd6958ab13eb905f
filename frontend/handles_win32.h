// Owned Win32 handles: one small template, one traits record per kind.
#pragma once
#include <windows.h>

// Ties Win32 handles to scopes, so that leaving the scope gives them back. UniqueHandle can be
// moved but not copied, and its traits supply the empty value and the closing call; release
// empties the source of a move, so one owner remains. WindowDc and SelectedObject do the same for
// a borrowed context and a temporary selection. A SelectedObject must end before its context and
// before the owner of the selected object, since GDI does not delete an object still selected.
template <typename Traits>
class UniqueHandle {
 public:
  using Type = typename Traits::Type;
  UniqueHandle() = default;
  explicit UniqueHandle(Type h) : h_(h) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  Type get() const { return h_; }
  explicit operator bool() const { return h_ != Traits::invalid(); }
  // The caller takes over closing the handle.
  Type release() {
    Type h = h_;
    h_ = Traits::invalid();
    return h;
  }
  // The old handle is closed before h is stored, so h must not be the handle already held.
  void reset(Type h = Traits::invalid()) {
    if (h_ != Traits::invalid()) Traits::close(h_);
    h_ = h;
  }

 private:
  Type h_ = Traits::invalid();
};

struct GdiObjectTraits {
  using Type = HGDIOBJ;
  static Type invalid() { return nullptr; }
  static void close(Type h) { DeleteObject(h); }
};
struct FontTraits {
  using Type = HFONT;
  static Type invalid() { return nullptr; }
  static void close(Type h) { DeleteObject(h); }
};
struct BitmapTraits {
  using Type = HBITMAP;
  static Type invalid() { return nullptr; }
  static void close(Type h) { DeleteObject(h); }
};
struct PaletteTraits {
  using Type = HPALETTE;
  static Type invalid() { return nullptr; }
  static void close(Type h) { DeleteObject(h); }
};
struct MemoryDcTraits {
  using Type = HDC;
  static Type invalid() { return nullptr; }
  // For created contexts; one from GetDC goes back through ReleaseDC, as in WindowDc.
  static void close(Type h) { DeleteDC(h); }
};
struct WindowTraits {
  using Type = HWND;
  static Type invalid() { return nullptr; }
  // DestroyWindow works only on the thread that created the window.
  static void close(Type h) { DestroyWindow(h); }
};
struct MenuTraits {
  using Type = HMENU;
  static Type invalid() { return nullptr; }
  static void close(Type h) { DestroyMenu(h); }
};

using UniqueFont = UniqueHandle<FontTraits>;
using UniqueBitmap = UniqueHandle<BitmapTraits>;
using UniquePalette = UniqueHandle<PaletteTraits>;
using UniqueMemoryDc = UniqueHandle<MemoryDcTraits>;
using UniqueMenu = UniqueHandle<MenuTraits>;

// The window's device context, released with the window it came from.
class WindowDc {
 public:
  explicit WindowDc(HWND hwnd) : hwnd_(hwnd), dc_(GetDC(hwnd)) {}
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  ~WindowDc() {
    if (dc_) ReleaseDC(hwnd_, dc_);
  }
  HDC get() const { return dc_; }

 private:
  HWND hwnd_;
  HDC dc_;
};

// Restores the object a device context held before.
class SelectedObject {
 public:
  SelectedObject(HDC dc, HGDIOBJ obj) : dc_(dc), old_(SelectObject(dc, obj)) {}
  SelectedObject(const SelectedObject&) = delete;
  SelectedObject& operator=(const SelectedObject&) = delete;
  ~SelectedObject() {
    // A null old_ means the selection failed, leaving nothing to restore.
    if (old_) SelectObject(dc_, old_);
  }

 private:
  HDC dc_;
  HGDIOBJ old_;
};
