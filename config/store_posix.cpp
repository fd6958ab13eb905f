// In-process stand-in for the user's registry hive (native build).
//
// A tree of keys with typed values that follows the registry's rules closely
// enough for every portable test of the store: names compare without regard
// to ASCII case, a key name has 1 to 255 characters, opening for writing
// creates the missing keys above, a key with subkeys cannot be deleted, and a
// handle to a deleted key stops working. Subkeys enumerate in name order.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/store_backend.h"

namespace {

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++) {
      unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
      if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

struct Value {
  RegType type;
  std::vector<uint8_t> data;
};

struct Node {
  std::map<std::string, std::shared_ptr<Node>, CaseLess> children;
  std::map<std::string, Value, CaseLess> values;
  bool deleted = false;
};

std::shared_ptr<Node>& hive() {
  static std::shared_ptr<Node> root = std::make_shared<Node>();
  return root;
}

constexpr size_t kMaxKeyName = 255;

// Splits a path at backslashes as the registry does: a leading backslash or
// an over-long component makes the path invalid, while empty components
// further on (a doubled or trailing backslash) are skipped.
bool split_path(const char* path, std::vector<std::string>* parts) {
  parts->clear();
  if (!path || !*path) return true;
  if (*path == '\\') return false;
  const char* p = path;
  for (;;) {
    const char* e = std::strchr(p, '\\');
    size_t n = e ? static_cast<size_t>(e - p) : std::strlen(p);
    if (n > kMaxKeyName) return false;
    if (n) parts->emplace_back(p, n);
    if (!e) return true;
    p = e + 1;
  }
}

}  // namespace

struct RegKey {
  std::shared_ptr<Node> node;
  bool write;
};

RegKey* reg_open(const char* path, bool write) {
  std::vector<std::string> parts;
  if (!split_path(path, &parts)) return nullptr;
  std::shared_ptr<Node> n = hive();
  for (const auto& part : parts) {
    auto it = n->children.find(part);
    if (it == n->children.end()) {
      if (!write) return nullptr;
      auto child = std::make_shared<Node>();
      n->children.emplace(part, child);
      n = child;
    } else {
      n = it->second;
    }
  }
  return new RegKey{n, write};
}

void reg_close(RegKey* k) { delete k; }

bool reg_get_value(RegKey* k, const char* name, RegType* type, void* buf, size_t cap,
                   size_t* len) {
  if (!k || k->node->deleted || !name) return false;
  auto it = k->node->values.find(name);
  if (it == k->node->values.end()) return false;
  const Value& v = it->second;
  *type = v.type;
  *len = v.data.size();
  size_t n = v.data.size() < cap ? v.data.size() : cap;
  if (n) std::memcpy(buf, v.data.data(), n);
  return true;
}

bool reg_set_value(RegKey* k, const char* name, RegType type, const void* data, size_t len) {
  if (!k || !k->write || k->node->deleted || !name) return false;
  if (type == RegType::Dword && len != 4) return false;
  Value v{type, {}};
  if (len) {
    const uint8_t* b = static_cast<const uint8_t*>(data);
    v.data.assign(b, b + len);
  }
  k->node->values[name] = std::move(v);
  return true;
}

int reg_subkey_count(RegKey* k) {
  if (!k || k->node->deleted) return -1;
  return static_cast<int>(k->node->children.size());
}

bool reg_subkey_name(RegKey* k, int index, char* buf, size_t size) {
  if (!k || k->node->deleted || index < 0 ||
      static_cast<size_t>(index) >= k->node->children.size())
    return false;
  auto it = k->node->children.begin();
  std::advance(it, index);
  if (it->first.size() + 1 > size) return false;
  std::memcpy(buf, it->first.c_str(), it->first.size() + 1);
  return true;
}

bool reg_delete(const char* path) {
  std::vector<std::string> parts;
  if (!split_path(path, &parts) || parts.empty()) return false;
  std::shared_ptr<Node> n = hive();
  for (size_t i = 0; i + 1 < parts.size(); i++) {
    auto it = n->children.find(parts[i]);
    if (it == n->children.end()) return false;
    n = it->second;
  }
  auto it = n->children.find(parts.back());
  if (it == n->children.end() || !it->second->children.empty()) return false;
  it->second->deleted = true;
  n->children.erase(it);
  return true;
}

void store_test_reset() {
  hive()->deleted = true;
  hive() = std::make_shared<Node>();
}
