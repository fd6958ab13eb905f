// CountedTree: a balanced 2-3-4 tree whose nodes also record how many
// elements lie under each child.
//
// It is the program's one general container. A tree created with a compare
// function is a sorted set (find, insert without duplicates, nearest element
// above or below a key); every tree is also an indexable sequence (element at
// position i, insert or remove at position i). All of these walk one
// root-to-leaf path, so they are logarithmic; counting is constant time.
//
// A tree created without a compare function is unsorted: positions are its
// only order, as in a list (the terminal keeps its lines that way).
//
// The tree stores opaque element pointers and never owns or frees them.
// Elements must not be null: null is the "none" answer of every lookup.
// One tree is used by one thread at a time.
#pragma once
#include <cstdint>

// Negative if a sorts before b, zero if equal, positive if after.
using CompareFn = int (*)(void* a, void* b);

struct TreeNode {
  TreeNode* parent;     // null for the root
  TreeNode* kids[4];    // all null in a leaf
  int32_t counts[4];    // elements under each child (0 where the child is null)
  void* elems[3];       // filled from the left; an empty slot is null
};

struct CountedTree {
  TreeNode* root;     // null for an empty tree
  CompareFn compare;  // null for an unsorted tree
};

// Relations for tree_find_relative.
enum TreeRelation : int {
  REL234_EQ = 0,  // the element equal to the key
  REL234_LT = 1,  // the greatest element less than the key
  REL234_LE = 2,  // the equal element, else as REL234_LT
  REL234_GT = 3,  // the least element greater than the key
  REL234_GE = 4,  // the equal element, else as REL234_GT
};

// A new empty tree, sorted by `compare`, or unsorted when it is null.
CountedTree* tree_create(CompareFn compare);
// Frees every node and the tree itself, not the elements. Null is allowed.
void tree_destroy(CountedTree* tree);
// Number of elements.
int tree_count(const CountedTree* tree);

// Sorted trees: inserts `elem` unless an equal element is present. Returns
// the element in the tree afterwards: `elem` if it went in, else the equal
// one already there (`elem` is then not inserted). Unsorted trees and a
// null element: does nothing and returns null.
void* tree_insert(CountedTree* tree, void* elem);
// Unsorted trees: inserts `elem` so that it gets position `index`
// (0 <= index <= count) and returns it. Returns null and changes nothing for
// an index out of that range, a null element or a sorted tree.
void* tree_insert_at(CountedTree* tree, void* elem, int index);

// The element at `index`, or null when index < 0 or index >= count.
void* tree_at(const CountedTree* tree, int index);
// The element equal to `key`, or null. `compare` (when not null) replaces the
// tree's own for this search, so a tree of records can be searched with a
// bare identifier; it is always called as compare(key, element).
void* tree_find(const CountedTree* tree, void* key, CompareFn compare);
// The element standing in `relation` to `key` (see TreeRelation), or null.
// When an element is returned and `index` is not null, its position is
// stored there. A null key is allowed with REL234_LT (gives the last element)
// and REL234_GT (gives the first), also in unsorted trees; any other search
// that has no compare function to call, or a null key with another relation,
// finds nothing.
void* tree_find_relative(const CountedTree* tree, void* key, CompareFn compare,
                         TreeRelation relation, int* index);

// Removes and returns the element at `index`; null (no change) when out of
// range.
void* tree_remove_at(CountedTree* tree, int index);
// Removes and returns the element equal to `key` under the tree's compare;
// null when absent or when the tree is unsorted.
void* tree_remove(CountedTree* tree, void* key);

// Nodes currently allocated by all trees of the process (a leak check for
// tests and benchmarks).
int tree_live_nodes();
