// Structural check of a CountedTree shared by the unit tests and the fuzz
// target: parents, element counts 1..3 filled from the left, k + 1 children
// per internal node, per-child counts, equal leaf depth, and strict order in
// sorted trees.
#pragma once
#include <string>
#include <vector>

#include "util/tree.h"

namespace tree_check_detail {

inline int node_elems(const TreeNode* n) {
  int k = 0;
  while (k < 3 && n->elems[k]) k++;
  return k;
}

inline int check_node(const TreeNode* n, const TreeNode* parent, int depth, int* leaf_depth,
                      std::vector<void*>* out, std::string* err) {
  if (n->parent != parent) *err += "bad parent pointer; ";
  int k = node_elems(n);
  if (k < 1) *err += "node without elements; ";
  for (int i = k; i < 3; i++)
    if (n->elems[i]) *err += "element after an empty slot; ";
  int total = k;
  if (!n->kids[0]) {
    for (int i = 0; i < 4; i++) {
      if (n->kids[i]) *err += "leaf with a child; ";
      if (n->counts[i]) *err += "leaf with a count; ";
    }
    if (*leaf_depth < 0) *leaf_depth = depth;
    if (*leaf_depth != depth) *err += "leaves at different depths; ";
    for (int i = 0; i < k; i++) out->push_back(n->elems[i]);
    return total;
  }
  for (int i = 0; i < 4; i++) {
    if (i <= k) {
      if (!n->kids[i]) {
        *err += "internal node missing a child; ";
        continue;
      }
      int c = check_node(n->kids[i], n, depth + 1, leaf_depth, out, err);
      if (c != n->counts[i]) *err += "count differs from subtree; ";
      total += c;
      if (i < k) out->push_back(n->elems[i]);
    } else {
      if (n->kids[i]) *err += "child beyond element count + 1; ";
      if (n->counts[i]) *err += "count where no child; ";
    }
  }
  return total;
}

}  // namespace tree_check_detail

// Returns "" when the tree is sound, else what is wrong. The in-order
// elements go to *contents when it is not null.
inline std::string tree_check(const CountedTree* t, std::vector<void*>* contents = nullptr) {
  std::vector<void*> out;
  std::string err;
  int total = 0;
  if (t->root) {
    int leaf_depth = -1;
    total = tree_check_detail::check_node(t->root, nullptr, 0, &leaf_depth, &out, &err);
  }
  if (tree_count(t) != total) err += "tree_count differs from the nodes; ";
  if (t->compare) {
    for (size_t i = 1; i < out.size(); i++) {
      if (t->compare(out[i - 1], out[i]) >= 0) {
        err += "in-order elements not strictly increasing; ";
        break;
      }
    }
  }
  if (contents) *contents = std::move(out);
  return err;
}
