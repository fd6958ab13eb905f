// The settings store's logic, shared by both builds: session roots, key-path
// building and escaping, typed values, folders, listings, sorted walks,
// recursive deletion and the settings dialog's session list. The platform
// supplies only the key operations of config/store_backend.h.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/store.h"
#include "config/store_backend.h"
#include "util/memory.h"
#include "util/texts.h"

namespace {

constexpr const char kDefaultRootPath[] = "Software\\Oxtenbridge\\Halde\\Sessions";
constexpr const char kProgramKey[] = "Software\\Oxtenbridge\\Halde";
constexpr const char kVendorKey[] = "Software\\Oxtenbridge";
constexpr const char kDefaultSettings[] = "Default Settings";
constexpr size_t kRawPathSize = 2048;   // root + "\" + name, before escaping
constexpr size_t kKeyPathSize = 512;    // escaped: at most 511 characters
constexpr size_t kKeyNameSize = 256;    // one registry key name and its NUL

bool needs_escape(unsigned char c, bool first) {
  return c <= 32 || c == '%' || c == '*' || c == '?' || c >= 127 || (first && c == '.');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Appends src to dst (which holds *len bytes) within size, always
// terminated; long inputs are cut rather than overflowing the buffer.
void bounded_append(char* dst, size_t size, size_t* len, const char* src) {
  while (*src && *len + 1 < size) dst[(*len)++] = *src++;
  dst[*len] = '\0';
}

// Escapes into out[size]; false when the path had to be cut.
bool escape_path(const char* path, char* out, size_t size);

// The escaped key path of a session; false for unsupported roots. *whole
// (when asked) tells whether the path fitted without being cut.
bool session_key_path(const SessionRoot& root, const char* name, char* out,
                      bool* whole = nullptr) {
  const char* rp = store_root_path(root);
  if (!rp) return false;
  char raw[kRawPathSize];
  size_t len = 0;
  raw[0] = '\0';
  bounded_append(raw, sizeof raw, &len, rp);
  bool fits = true;
  if (name && *name) {
    bounded_append(raw, sizeof raw, &len, "\\");
    bounded_append(raw, sizeof raw, &len, name);
    fits = std::strlen(rp) + 1 + std::strlen(name) < sizeof raw;
  }
  fits = escape_path(raw, out, kKeyPathSize) && fits;
  if (whole) *whole = fits;
  return true;
}

int default_rank(const char* name, bool is_folder) {
  if (std::strcmp(name, kDefaultSettings) == 0) return 0;
  if (std::strcmp(name, "..") == 0) return 1;
  return is_folder ? 2 : 3;
}

int compare_names(const char* a, bool fa, const char* b, bool fb) {
  int ra = default_rank(a, fa), rb = default_rank(b, fb);
  if (ra != rb) return ra < rb ? -1 : 1;
  return std::strcmp(a, b);  // strcmp compares as unsigned bytes
}

int default_compare(const StoreListEntry& a, const StoreListEntry& b) {
  return compare_names(a.name, a.is_folder, b.name, b.is_folder);
}

// Deletes a raw (unescaped-path) key with every key below it.
bool delete_keys_below_and(const std::string& path, int depth) {
  if (depth > 512) return false;  // deeper than the registry allows
  RegKey* k = reg_open(path.c_str(), false);
  if (!k) return false;
  std::vector<std::string> names;
  int count = reg_subkey_count(k);
  char name[kKeyNameSize];
  for (int i = 0; i < count; i++)
    if (reg_subkey_name(k, i, name, sizeof name)) names.emplace_back(name);
  reg_close(k);
  for (const auto& n : names) delete_keys_below_and(path + "\\" + n, depth + 1);
  return reg_delete(path.c_str());
}

}  // namespace

struct StoreHandle {
  RegKey* key;
};

struct StoreListing {
  RegKey* key;
  int index;
  int count;
};

// ---- roots and names ----------------------------------------------------

bool store_root_supported(const SessionRoot& root) {
  return root.kind == SR_DEFAULT || root.kind == SR_REGISTRY;
}

const char* store_root_path(const SessionRoot& root) {
  if (root.kind == SR_DEFAULT) return kDefaultRootPath;
  if (root.kind == SR_REGISTRY) return root.path ? root.path : "";
  return nullptr;
}

char* store_escape_path(const char* path, char* out, size_t size) {
  escape_path(path, out, size);
  return out;
}

namespace {
bool escape_path(const char* path, char* out, size_t size) {
  if (size == 0) return false;
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t limit = size - 1 < kKeyPathSize - 1 ? size - 1 : kKeyPathSize - 1;
  size_t n = 0;
  for (const char* p = path; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (needs_escape(c, p == path)) {
      if (n + 3 > limit) {
        out[n] = '\0';
        return false;
      }
      out[n++] = '%';
      out[n++] = kHex[c >> 4];
      out[n++] = kHex[c & 15];
    } else {
      if (n + 1 > limit) {
        out[n] = '\0';
        return false;
      }
      out[n++] = static_cast<char>(c);
    }
  }
  out[n] = '\0';
  return true;
}
}  // namespace

char* store_unescape_name(const char* name, char* out, size_t size) {
  if (size == 0) return out;
  size_t n = 0;
  for (const char* p = name; *p && n + 1 < size;) {
    int hi, lo;
    if (p[0] == '%' && p[1] && p[2] && (hi = hex_value(p[1])) >= 0 && (lo = hex_value(p[2])) >= 0) {
      out[n++] = static_cast<char>(hi * 16 + lo);
      p += 3;
    } else {
      out[n++] = *p++;
    }
  }
  out[n] = '\0';
  return out;
}

const char* name_last_part(const char* name) {
  if (!name) return "";
  const char* last = name;
  for (const char* p = name; *p; p++)
    if (*p == '\\' || *p == '/') last = p + 1;
  return last;
}

char* name_parent(const char* name, char* buf, size_t size) {
  if (size == 0) return buf;
  const char* last = name_last_part(name);
  size_t n = (name && last > name) ? static_cast<size_t>(last - name - 1) : 0;
  if (n > size - 1) n = size - 1;
  if (n) std::memcpy(buf, name, n);
  buf[n] = '\0';
  return buf;
}

char* name_join(const char* folder, const char* name, char* buf, size_t size) {
  if (size == 0) return buf;
  size_t len = 0;
  buf[0] = '\0';
  if (folder && *folder) {
    bounded_append(buf, size, &len, folder);
    bounded_append(buf, size, &len, "\\");
  }
  bounded_append(buf, size, &len, name ? name : "");
  return buf;
}

// ---- typed values --------------------------------------------------------

static StoreHandle* open_session(const SessionRoot& root, const char* name, bool write) {
  char path[kKeyPathSize];
  if (!session_key_path(root, name, path)) return nullptr;
  RegKey* k = reg_open(path, write);
  if (!k) return nullptr;
  StoreHandle* h = static_cast<StoreHandle*>(mem_alloc(1, sizeof(StoreHandle)));
  h->key = k;
  return h;
}

bool store_name_fits(const SessionRoot& root, const char* name) {
  char path[kKeyPathSize];
  bool whole = false;
  return session_key_path(root, name, path, &whole) && whole;
}

StoreHandle* store_open_read(const SessionRoot& root, const char* name) {
  return open_session(root, name, false);
}

StoreHandle* store_open_write(const SessionRoot& root, const char* name) {
  return open_session(root, name, true);
}

void store_close(StoreHandle* h) {
  if (!h) return;
  reg_close(h->key);
  mem_free(h);
}

bool store_read_text(StoreHandle* h, const char* key, char* buf, size_t size) {
  if (!h || !key || !buf || size == 0) return false;
  // Read into a private buffer one byte larger than the caller's, so the
  // value (stored without a terminator) can be cut and terminated here.
  std::vector<char> tmp(size);
  RegType type;
  size_t len = 0;
  if (!reg_get_value(h->key, key, &type, tmp.data(), size, &len)) return false;
  // Values written by other tools carry a terminator; the text ends there.
  // A text that is empty up to it reads as absent, like our own empty texts.
  if (type != RegType::Text || len == 0 || tmp[0] == '\0') return false;
  size_t n = len < size - 1 ? len : size - 1;
  size_t end = 0;
  while (end < n && tmp[end] != '\0') end++;
  std::memcpy(buf, tmp.data(), end);
  buf[end] = '\0';
  return true;
}

bool store_read_int(StoreHandle* h, const char* key, int* value) {
  if (!h || !key) return false;
  uint8_t b[4];
  RegType type;
  size_t len = 0;
  if (!reg_get_value(h->key, key, &type, b, sizeof b, &len)) return false;
  if (type != RegType::Dword || len != 4) return false;
  uint32_t v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
               static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  *value = static_cast<int>(v);
  return true;
}

void store_write_text(StoreHandle* h, const char* key, const char* text) {
  if (!h || !key) return;
  if (!text) text = "";
  // Stored with its terminator, as registry texts normally are: readers
  // that expect one (reg.exe, other tools) would otherwise run past the
  // data, and a zero-length text trips some of them. Texts stored without
  // one by older versions read the same, and the empty text (a lone
  // terminator) still reads as absent.
  reg_set_value(h->key, key, RegType::Text, text, std::strlen(text) + 1);
}

void store_write_int(StoreHandle* h, const char* key, int value) {
  if (!h || !key) return;
  uint32_t v = static_cast<uint32_t>(value);
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  reg_set_value(h->key, key, RegType::Dword, b, sizeof b);
}

bool store_read_session_text(const SessionRoot& root, const char* name, const char* key,
                             char* buf, size_t size) {
  StoreHandle* h = store_open_read(root, name);
  if (!h) return false;
  bool ok = store_read_text(h, key, buf, size);
  store_close(h);
  return ok;
}

// ---- folders and deletion --------------------------------------------------

bool store_is_folder(const SessionRoot& root, const char* name) {
  StoreHandle* h = store_open_read(root, name);
  if (!h) return false;
  int v = 0;
  bool folder = store_read_int(h, "IsFolder", &v) && v != 0;
  store_close(h);
  return folder;
}

bool store_make_folder(const SessionRoot& root, const char* name) {
  StoreHandle* h = store_open_write(root, name);
  if (!h) return false;
  bool ok = reg_set_value(h->key, "IsFolder", RegType::Dword, "\1\0\0\0", 4);
  store_close(h);
  return ok;
}

bool store_delete_key(const SessionRoot& root, const char* name) {
  // A cut path names some other key: deleting must be exact.
  char path[kKeyPathSize];
  bool whole = false;
  if (!session_key_path(root, name, path, &whole) || !whole) return false;
  return reg_delete(path);
}

static void delete_tree_callback(const StoreListEntry& e, uintptr_t data[8], int phase) {
  const SessionRoot& root = *reinterpret_cast<const SessionRoot*>(data[0]);
  if ((phase == WALK_BEFORE && !e.is_folder) || (phase == WALK_AFTER && e.is_folder))
    store_delete_key(root, e.full_name);
}

bool store_delete_tree(const SessionRoot& root, const char* name) {
  if (!store_root_supported(root)) return false;
  if (!store_is_folder(root, name)) return store_delete_key(root, name);
  uintptr_t data[8] = {reinterpret_cast<uintptr_t>(&root)};
  if (!store_walk(root, name, kWalkUnlimited, delete_tree_callback, nullptr, data)) return false;
  return store_delete_key(root, name);
}

bool store_cleanup_keys(const char* program_key, const char* vendor_key) {
  bool ok = delete_keys_below_and(program_key, 0);
  RegKey* v = reg_open(vendor_key, false);
  if (v) {
    int left = reg_subkey_count(v);
    reg_close(v);
    if (left == 0) reg_delete(vendor_key);
  }
  return ok;
}

bool store_cleanup_all() { return store_cleanup_keys(kProgramKey, kVendorKey); }

// ---- listings and walks ----------------------------------------------------

StoreListing* store_list_open(const SessionRoot& root, const char* folder) {
  char path[kKeyPathSize];
  if (!session_key_path(root, folder, path)) return nullptr;
  RegKey* k = reg_open(path, false);
  if (!k) return nullptr;
  StoreListing* l = static_cast<StoreListing*>(mem_alloc(1, sizeof(StoreListing)));
  l->key = k;
  l->index = 0;
  l->count = reg_subkey_count(k);
  return l;
}

char* store_list_next(StoreListing* l, char* buf, size_t size) {
  if (!l || !buf || size == 0) return nullptr;
  char raw[kKeyNameSize];
  while (l->index < l->count) {
    if (reg_subkey_name(l->key, l->index++, raw, sizeof raw))
      return store_unescape_name(raw, buf, size);
  }
  return nullptr;
}

void store_list_close(StoreListing* l) {
  if (!l) return;
  reg_close(l->key);
  mem_free(l);
}

bool store_walk(const SessionRoot& root, const char* folder, int depth, StoreWalkCallback cb,
                StoreWalkCompare compare, uintptr_t data[8]) {
  if (depth < 0) return false;
  // A folder whose path had to be cut would list some shallower key (and a
  // walk could then descend for ever): refuse it.
  char path[kKeyPathSize];
  bool whole = false;
  if (!session_key_path(root, folder, path, &whole) || !whole) return false;
  StoreListing* l = store_list_open(root, folder);
  if (!l) return false;
  struct Item {
    std::string name, full;
    bool folder;
  };
  std::vector<Item> items;
  char name[kKeyNameSize];
  char full[kRawPathSize];
  while (store_list_next(l, name, sizeof name)) {
    if (!*name) continue;
    name_join(folder, name, full, sizeof full);
    items.push_back(Item{name, full, store_is_folder(root, full)});
  }
  store_list_close(l);

  std::vector<StoreListEntry> entries;
  entries.reserve(items.size());
  for (const auto& it : items)
    entries.push_back(StoreListEntry{root.kind, root.path, root.read_only, it.name.c_str(),
                                     it.full.c_str(), it.folder});
  StoreWalkCompare cmp = compare ? compare : default_compare;
  std::stable_sort(entries.begin(), entries.end(),
                   [cmp](const StoreListEntry& a, const StoreListEntry& b) { return cmp(a, b) < 0; });
  for (const auto& e : entries) {
    cb(e, data, WALK_BEFORE);
    if (e.is_folder && depth > 0)
      store_walk(root, e.full_name, depth == kWalkUnlimited ? depth : depth - 1, cb, compare, data);
    cb(e, data, WALK_AFTER);
  }
  return true;
}

// ---- the settings dialog's session list ------------------------------------

void session_list_build(const SessionRoot& root, SessionList* list, const char* folder) {
  session_list_free(list);
  bool top = !folder || !*folder;
  std::vector<std::string> names;
  names.emplace_back(top ? kDefaultSettings : "..");
  if (StoreListing* l = store_list_open(root, folder)) {
    char name[kKeyNameSize];
    char full[kRawPathSize];
    while (store_list_next(l, name, sizeof name)) {
      const char* n = top ? name : name_join(folder, name, full, sizeof full);
      if (std::strcmp(n, kDefaultSettings) == 0) continue;
      names.emplace_back(n);
    }
    store_list_close(l);
  }
  struct Named {
    const std::string* name;
    bool folder;
  };
  std::vector<Named> order;
  order.reserve(names.size());
  for (size_t i = 0; i < names.size(); i++)
    order.push_back(Named{&names[i], i > 0 && store_is_folder(root, names[i].c_str())});
  std::stable_sort(order.begin(), order.end(), [](const Named& a, const Named& b) {
    return compare_names(a.name->c_str(), a.folder, b.name->c_str(), b.folder) < 0;
  });

  size_t total = 0;
  for (const auto& n : names) total += n.size() + 1;
  list->block = static_cast<char*>(mem_alloc(total, 1));
  list->names = static_cast<char**>(mem_alloc(order.size(), sizeof(char*)));
  char* p = list->block;
  for (size_t i = 0; i < order.size(); i++) {
    std::memcpy(p, order[i].name->c_str(), order[i].name->size() + 1);
    list->names[i] = p;
    p += order[i].name->size() + 1;
  }
  list->count = static_cast<int>(order.size());
}

void session_list_free(SessionList* list) {
  if (!list) return;
  mem_free(list->names);
  mem_free(list->block);
  list->names = nullptr;
  list->block = nullptr;
  list->count = 0;
}
