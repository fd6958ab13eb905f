// Counted 2-3-4 tree. Insertion splits full nodes bottom-up; removal works
// top-down, topping up every one-element node before entering it, so no node
// is ever left empty and no separate rebalancing pass is needed.
#include "util/tree.h"

#include <atomic>
#include <cstring>

#include "util/memory.h"

namespace {

std::atomic<int> g_live_nodes{0};

TreeNode* new_node() {
  auto* n = static_cast<TreeNode*>(mem_alloc(1, sizeof(TreeNode)));
  std::memset(n, 0, sizeof *n);
  g_live_nodes.fetch_add(1, std::memory_order_relaxed);
  return n;
}

void free_node(TreeNode* n) {
  g_live_nodes.fetch_sub(1, std::memory_order_relaxed);
  mem_free(n);
}

int elem_count(const TreeNode* n) {
  return n->elems[2] ? 3 : n->elems[1] ? 2 : n->elems[0] ? 1 : 0;
}

bool is_leaf(const TreeNode* n) { return n->kids[0] == nullptr; }

int32_t subtree_count(const TreeNode* n) {
  return n->counts[0] + n->counts[1] + n->counts[2] + n->counts[3] + elem_count(n);
}

// The slot of `child` among its parent's kids.
int child_slot(const TreeNode* parent, const TreeNode* child) {
  for (int i = 0; i < 4; i++)
    if (parent->kids[i] == child) return i;
  return -1;  // unreachable while the parent pointers are sound
}

void adopt(TreeNode* parent, TreeNode* child) {
  if (child) child->parent = parent;
}

void free_subtree(TreeNode* n) {
  if (!n) return;
  for (TreeNode* k : n->kids) free_subtree(k);
  free_node(n);
}

// Puts `elem` at slot `slot` of `n` with subtree `left` before it and `right`
// after it, splitting full nodes up the tree. `slot` indexes n->kids, and
// n->kids[slot] is the node that `left` and `right` replace (null at a leaf).
void insert_into(CountedTree* tree, TreeNode* n, int slot, void* elem, TreeNode* left,
                 int32_t lcount, TreeNode* right, int32_t rcount) {
  for (;;) {
    int k = elem_count(n);
    if (k < 3) {
      for (int i = k; i > slot; i--) {
        n->elems[i] = n->elems[i - 1];
        n->kids[i + 1] = n->kids[i];
        n->counts[i + 1] = n->counts[i];
      }
      n->elems[slot] = elem;
      n->kids[slot] = left;
      n->counts[slot] = lcount;
      n->kids[slot + 1] = right;
      n->counts[slot + 1] = rcount;
      adopt(n, left);
      adopt(n, right);
      break;
    }

    // Full: line up the four elements and five subtrees, then split them
    // two / one up / one.
    void* e[4];
    TreeNode* kid[5];
    int32_t cnt[5];
    for (int i = 0, j = 0; i < 4; i++) {
      if (i == slot) {
        e[i] = elem;
      } else {
        e[i] = n->elems[j++];
      }
    }
    for (int i = 0, j = 0; i < 5; i++) {
      if (i == slot) {
        kid[i] = left;
        cnt[i] = lcount;
      } else if (i == slot + 1) {
        kid[i] = right;
        cnt[i] = rcount;
        j++;  // skips the node that left and right replace
      } else {
        kid[i] = n->kids[j];
        cnt[i] = n->counts[j];
        j++;
      }
    }

    TreeNode* lnode = new_node();
    lnode->parent = n->parent;
    for (int i = 0; i < 3; i++) {
      lnode->kids[i] = kid[i];
      lnode->counts[i] = cnt[i];
      adopt(lnode, kid[i]);
    }
    lnode->elems[0] = e[0];
    lnode->elems[1] = e[1];

    std::memset(n->kids, 0, sizeof n->kids);
    std::memset(n->counts, 0, sizeof n->counts);
    std::memset(n->elems, 0, sizeof n->elems);
    n->elems[0] = e[3];
    n->kids[0] = kid[3];
    n->counts[0] = cnt[3];
    n->kids[1] = kid[4];
    n->counts[1] = cnt[4];
    adopt(n, kid[3]);
    adopt(n, kid[4]);

    elem = e[2];
    left = lnode;
    lcount = cnt[0] + cnt[1] + cnt[2] + 2;
    right = n;
    rcount = cnt[3] + cnt[4] + 1;

    TreeNode* parent = n->parent;
    if (!parent) {
      TreeNode* root = new_node();
      root->elems[0] = elem;
      root->kids[0] = left;
      root->counts[0] = lcount;
      root->kids[1] = right;
      root->counts[1] = rcount;
      adopt(root, left);
      adopt(root, right);
      tree->root = root;
      return;  // every count below the new root is already right
    }
    slot = child_slot(parent, n);
    n = parent;
  }

  // The insertion stopped at n: one more element under each ancestor.
  while (n->parent) {
    TreeNode* p = n->parent;
    p->counts[child_slot(p, n)] = subtree_count(n);
    n = p;
  }
}

// Shared descent of tree_insert (index < 0: sorted) and tree_insert_at.
void* add(CountedTree* tree, void* elem, int index) {
  if (!tree->root) {
    TreeNode* n = new_node();
    n->elems[0] = elem;
    tree->root = n;
    return elem;
  }
  TreeNode* n = tree->root;
  int slot;
  for (;;) {
    int k = elem_count(n);
    if (index < 0) {
      slot = 0;
      while (slot < k) {
        int c = tree->compare(elem, n->elems[slot]);
        if (c == 0) return n->elems[slot];
        if (c < 0) break;
        slot++;
      }
    } else {
      slot = 0;
      while (index > n->counts[slot]) {
        index -= n->counts[slot] + 1;
        if (++slot > k) return nullptr;  // beyond the end
      }
    }
    if (is_leaf(n)) break;
    n = n->kids[slot];
  }
  insert_into(tree, n, slot, elem, nullptr, 0, nullptr, 0);
  return elem;
}

// Closes the gap left in `n` by removing element `e` and child `e + 1`.
void close_gap(TreeNode* n, int e) {
  for (int i = e; i < 2; i++) {
    n->elems[i] = n->elems[i + 1];
    n->kids[i + 1] = n->kids[i + 2];
    n->counts[i + 1] = n->counts[i + 2];
  }
  n->elems[2] = nullptr;
  n->kids[3] = nullptr;
  n->counts[3] = 0;
}

// Makes `dst` (one element) hold a, sep, b with the children of a and b,
// where a is src's single element placed before or after dst's own.
void merge_single(TreeNode* dst, TreeNode* src, void* sep, bool src_is_left) {
  if (src_is_left) {
    dst->elems[2] = dst->elems[0];
    dst->elems[1] = sep;
    dst->elems[0] = src->elems[0];
    dst->kids[3] = dst->kids[1];
    dst->counts[3] = dst->counts[1];
    dst->kids[2] = dst->kids[0];
    dst->counts[2] = dst->counts[0];
    dst->kids[0] = src->kids[0];
    dst->counts[0] = src->counts[0];
    dst->kids[1] = src->kids[1];
    dst->counts[1] = src->counts[1];
    adopt(dst, dst->kids[0]);
    adopt(dst, dst->kids[1]);
  } else {
    dst->elems[1] = sep;
    dst->elems[2] = src->elems[0];
    dst->kids[2] = src->kids[0];
    dst->counts[2] = src->counts[0];
    dst->kids[3] = src->kids[1];
    dst->counts[3] = src->counts[1];
    adopt(dst, dst->kids[2]);
    adopt(dst, dst->kids[3]);
  }
}

// After a merge `n` may have lost its last element; if it was the root the
// merged child takes its place.
void drop_empty_root(CountedTree* tree, TreeNode* n, TreeNode* merged) {
  if (n->elems[0] == nullptr) {
    // Only the root can run empty: every other node entered had two or more.
    tree->root = merged;
    merged->parent = nullptr;
    free_node(n);
  }
}

}  // namespace

CountedTree* tree_create(CompareFn compare) {
  auto* t = static_cast<CountedTree*>(mem_alloc(1, sizeof(CountedTree)));
  t->root = nullptr;
  t->compare = compare;
  return t;
}

void tree_destroy(CountedTree* tree) {
  if (!tree) return;
  free_subtree(tree->root);
  mem_free(tree);
}

int tree_count(const CountedTree* tree) {
  return tree->root ? subtree_count(tree->root) : 0;
}

void* tree_insert(CountedTree* tree, void* elem) {
  // A null element would read as an empty slot and break the node.
  if (!tree->compare || !elem) return nullptr;
  return add(tree, elem, -1);
}

void* tree_insert_at(CountedTree* tree, void* elem, int index) {
  if (tree->compare || !elem || index < 0 || index > tree_count(tree)) return nullptr;
  return add(tree, elem, index);
}

void* tree_at(const CountedTree* tree, int index) {
  if (index < 0 || !tree->root || index >= subtree_count(tree->root)) return nullptr;
  const TreeNode* n = tree->root;
  for (;;) {
    int k = elem_count(n);
    int i = 0;
    for (; i < k; i++) {
      if (index < n->counts[i]) break;
      index -= n->counts[i] + 1;
      if (index < 0) return n->elems[i];
    }
    if (i == k && index >= n->counts[k]) return nullptr;  // counts are inconsistent
    n = n->kids[i];
    if (!n) return nullptr;
  }
}

void* tree_find(const CountedTree* tree, void* key, CompareFn compare) {
  return tree_find_relative(tree, key, compare, REL234_EQ, nullptr);
}

void* tree_find_relative(const CountedTree* tree, void* key, CompareFn compare,
                         TreeRelation relation, int* index) {
  if (!tree->root) return nullptr;
  if (!compare) compare = tree->compare;

  int fixed = 0;
  if (!key) {
    if (relation == REL234_LT) {
      fixed = 1;
    } else if (relation == REL234_GT) {
      fixed = -1;
    } else {
      return nullptr;
    }
  } else if (!compare) {
    return nullptr;
  }

  const TreeNode* n = tree->root;
  int p = 0;
  bool found = false;
  while (n && !found) {
    int k = elem_count(n);
    int i = 0;
    for (; i < k; i++) {
      int c = fixed ? fixed : compare(key, n->elems[i]);
      if (c < 0) break;
      if (n->kids[i]) p += n->counts[i];
      if (c == 0) {
        found = true;
        break;
      }
      p++;
    }
    if (!found) n = n->kids[i];
  }

  if (found) {
    if (relation == REL234_LT) {
      p--;
    } else if (relation == REL234_GT) {
      p++;
    }
  } else {
    if (relation == REL234_EQ) return nullptr;
    if (relation == REL234_LT || relation == REL234_LE) p--;
  }
  void* e = tree_at(tree, p);
  if (e && index) *index = p;
  return e;
}

void* tree_remove_at(CountedTree* tree, int index) {
  if (index < 0 || !tree->root || index >= subtree_count(tree->root)) return nullptr;

  void* result = nullptr;
  bool have_result = false;
  TreeNode* n = tree->root;
  for (;;) {
    int k = elem_count(n);
    // Locate the element the index falls on, or the child to enter.
    int slot = 0;
    bool on_elem = false;
    for (;;) {
      if (index < n->counts[slot]) break;
      index -= n->counts[slot];
      if (slot < k && index == 0) {
        on_elem = true;
        break;
      }
      index--;
      slot++;
    }

    if (!on_elem) {
      TreeNode* c = n->kids[slot];
      if (elem_count(c) == 1) {
        TreeNode* ls = slot > 0 ? n->kids[slot - 1] : nullptr;
        TreeNode* rs = slot < k ? n->kids[slot + 1] : nullptr;
        if (ls && elem_count(ls) >= 2) {
          // Rotate right: the separator comes down in front, the left
          // sibling's last element goes up, its last child moves across.
          int lk = elem_count(ls);
          c->elems[1] = c->elems[0];
          c->kids[2] = c->kids[1];
          c->counts[2] = c->counts[1];
          c->kids[1] = c->kids[0];
          c->counts[1] = c->counts[0];
          c->elems[0] = n->elems[slot - 1];
          c->kids[0] = ls->kids[lk];
          c->counts[0] = ls->counts[lk];
          adopt(c, c->kids[0]);
          n->elems[slot - 1] = ls->elems[lk - 1];
          int32_t moved = ls->counts[lk] + 1;
          ls->elems[lk - 1] = nullptr;
          ls->kids[lk] = nullptr;
          ls->counts[lk] = 0;
          n->counts[slot - 1] -= moved;
          n->counts[slot] += moved;
          index += moved;
        } else if (rs && elem_count(rs) >= 2) {
          // Rotate left, the mirror image.
          int rk = elem_count(rs);
          c->elems[1] = n->elems[slot];
          c->kids[2] = rs->kids[0];
          c->counts[2] = rs->counts[0];
          adopt(c, c->kids[2]);
          n->elems[slot] = rs->elems[0];
          int32_t moved = rs->counts[0] + 1;
          for (int i = 0; i < rk - 1; i++) rs->elems[i] = rs->elems[i + 1];
          rs->elems[rk - 1] = nullptr;
          for (int i = 0; i < rk; i++) {
            rs->kids[i] = rs->kids[i + 1];
            rs->counts[i] = rs->counts[i + 1];
          }
          rs->kids[rk] = nullptr;
          rs->counts[rk] = 0;
          n->counts[slot] += moved;
          n->counts[slot + 1] -= moved;
        } else if (ls) {
          // Merge with the left sibling into this child; the left node goes.
          index += n->counts[slot - 1] + 1;
          merge_single(c, ls, n->elems[slot - 1], true);
          int32_t total = n->counts[slot - 1] + n->counts[slot] + 1;
          free_node(ls);
          n->kids[slot - 1] = c;
          n->counts[slot - 1] = total;
          close_gap(n, slot - 1);
          drop_empty_root(tree, n, c);
        } else {
          // Merge with the right sibling into it; this child goes.
          merge_single(rs, c, n->elems[slot], true);
          int32_t total = n->counts[slot] + n->counts[slot + 1] + 1;
          free_node(c);
          n->kids[slot] = rs;
          n->counts[slot] = total;
          close_gap(n, slot);
          drop_empty_root(tree, n, rs);
          c = rs;
        }
      }
      n = c;
      continue;
    }

    // The index falls on n->elems[slot].
    if (!have_result) {
      result = n->elems[slot];
      have_result = true;
    }
    if (is_leaf(n)) {
      if (k == 1) {
        // Only the root can be a one-element leaf here.
        free_node(n);
        tree->root = nullptr;
        return result;
      }
      for (int i = slot; i < 2; i++) n->elems[i] = n->elems[i + 1];
      n->elems[2] = nullptr;
      while (n->parent) {
        TreeNode* p = n->parent;
        p->counts[child_slot(p, n)]--;
        n = p;
      }
      return result;
    }

    TreeNode* left = n->kids[slot];
    TreeNode* right = n->kids[slot + 1];
    if (elem_count(left) >= 2) {
      TreeNode* m = left;
      while (!is_leaf(m)) m = m->kids[elem_count(m)];
      n->elems[slot] = m->elems[elem_count(m) - 1];
      index = n->counts[slot] - 1;
      n = left;
    } else if (elem_count(right) >= 2) {
      TreeNode* m = right;
      while (!is_leaf(m)) m = m->kids[0];
      n->elems[slot] = m->elems[0];
      index = 0;
      n = right;
    } else {
      merge_single(left, right, n->elems[slot], false);
      free_node(right);
      n->counts[slot] += n->counts[slot + 1] + 1;
      close_gap(n, slot);
      drop_empty_root(tree, n, left);
      index = left->counts[0] + left->counts[1] + 1;
      n = left;
    }
  }
}

void* tree_remove(CountedTree* tree, void* key) {
  if (!tree->compare) return nullptr;
  int index;
  if (!tree_find_relative(tree, key, nullptr, REL234_EQ, &index)) return nullptr;
  return tree_remove_at(tree, index);
}

int tree_live_nodes() { return g_live_nodes.load(std::memory_order_relaxed); }
