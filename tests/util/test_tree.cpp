/*
 * Exercises the counted tree through its public functions and, in a few places, its node fields.
 * The larger tests apply the same operations to the tree and to a standard container, then compare
 * the container with the in-order contents that check_tree returns. check_tree also verifies the
 * node structure, so a bad link or count shows up near the step that caused it. The random tests
 * use fixed seeds, so a failure can be repeated. Tests that compare tree_live_nodes with a value
 * taken at their start rely on their trees having been emptied or destroyed by then.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/util/tree_check.h"
#include "util/tree.h"

namespace {

// Elements are small integers disguised as pointers (never 0).
void* E(intptr_t v) { return reinterpret_cast<void*>(v); }
intptr_t V(void* p) { return reinterpret_cast<intptr_t>(p); }

// Uses comparisons instead of returning x - y, because a difference of two intptr_t values need
// not fit in the int result.
int cmp_int(void* a, void* b) {
  intptr_t x = V(a), y = V(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Keys for searching with an overriding compare: a pointer to an int.
int cmp_key_to_elem(void* key, void* elem) {
  // The two arguments are encoded differently: the key is the address of an int, while the element
  // carries its number in the pointer itself. Swapping them would dereference a small integer. A
  // key pointing to 35 against E(40) gives -1.
  intptr_t x = *static_cast<int*>(key), y = V(elem);
  return x < y ? -1 : x > y ? 1 : 0;
}

int node_elems(const TreeNode* n) { return tree_check_detail::node_elems(n); }

// Full structural check; returns the in-order contents.
std::vector<void*> check_tree(const CountedTree* t) {
  std::vector<void*> out;
  // EXPECT is needed here because the ASSERT macros return without a value and so do not compile
  // in a function that returns a vector. On failure the message is the checker's own list of what
  // is wrong.
  EXPECT_EQ(tree_check(t, &out), "");
  return out;
}

std::vector<void*> contents(const CountedTree* t) {
  std::vector<void*> out;
  // Reads by position through tree_at, a second route to the contents that does not share
  // check_tree's walk over the nodes.
  for (int i = 0; i < tree_count(t); i++) out.push_back(tree_at(t, i));
  return out;
}

// The caller owns the result and must destroy it. Values go in one by one in the order listed,
// which decides the shape of the nodes. A value of 0 would become a null element, so it cannot be
// used.
CountedTree* sorted_of(std::initializer_list<intptr_t> values) {
  CountedTree* t = tree_create(cmp_int);
  for (intptr_t v : values) tree_insert(t, E(v));
  return t;
}

TEST(CountedTree, EmptyTreeAnswersNone) {
  const int nodes_before = tree_live_nodes();
  CountedTree* t = tree_create(cmp_int);
  EXPECT_EQ(tree_count(t), 0);
  EXPECT_EQ(tree_at(t, 0), nullptr);
  EXPECT_EQ(tree_at(t, -1), nullptr);
  EXPECT_EQ(tree_find(t, E(1), nullptr), nullptr);
  // 77 is a marker: both failed searches below must leave it as it is.
  int idx = 77;
  EXPECT_EQ(tree_find_relative(t, nullptr, nullptr, REL234_LT, &idx), nullptr);
  EXPECT_EQ(tree_find_relative(t, nullptr, nullptr, REL234_GT, &idx), nullptr);
  EXPECT_EQ(idx, 77);
  EXPECT_EQ(tree_remove_at(t, 0), nullptr);
  EXPECT_EQ(tree_remove(t, E(1)), nullptr);
  // The tree object still exists here, so this also shows that an empty tree holds no nodes.
  EXPECT_EQ(tree_live_nodes(), nodes_before);
  tree_destroy(t);
  tree_destroy(nullptr);
}

TEST(CountedTree, DuplicateInsertReturnsPresentElement) {
  CountedTree* t = sorted_of({5, 3, 8});
  int key = 3;
  // E(3) is the same pointer value each time, so only the unchanged count below shows that nothing
  // was added. The record test further down tells the two elements apart.
  EXPECT_EQ(tree_insert(t, E(3)), E(3));
  EXPECT_EQ(tree_count(t), 3);
  EXPECT_EQ(tree_find(t, &key, cmp_key_to_elem), E(3));
  check_tree(t);
  tree_destroy(t);
}

// Records with equal keys but different addresses show which one is kept.
struct Rec {
  int key;
};
// Looks at the key alone, so two records at different addresses with the same key are one element
// to the tree.
int cmp_rec(void* a, void* b) {
  int x = static_cast<Rec*>(a)->key, y = static_cast<Rec*>(b)->key;
  return x < y ? -1 : x > y ? 1 : 0;
}

TEST(CountedTree, EqualRecordIsNotInserted) {
  Rec a{1}, b{1}, c{2};
  CountedTree* t = tree_create(cmp_rec);
  EXPECT_EQ(tree_insert(t, &a), &a);
  EXPECT_EQ(tree_insert(t, &c), &c);
  // The result is the element already present, so a caller detects a refused insert by comparing
  // the result with the pointer it passed in.
  EXPECT_EQ(tree_insert(t, &b), &a);
  EXPECT_EQ(tree_count(t), 2);
  EXPECT_EQ(tree_remove(t, &b), &a);  // removal by an equal key
  EXPECT_EQ(tree_count(t), 1);
  tree_destroy(t);
}

TEST(CountedTree, NullKeySearchGivesEnds) {
  CountedTree* t = tree_create(cmp_int);
  for (int v = 1; v <= 50; v++) tree_insert(t, E(v * 10));
  int idx = -5;
  // With no key, LT acts as if the key were above everything and gives the last element, and GT
  // acts as if it were below everything and gives the first. The 50 elements run from 10 to 500,
  // so the last one has index 49.
  EXPECT_EQ(tree_find_relative(t, nullptr, nullptr, REL234_LT, &idx), E(500));
  EXPECT_EQ(idx, 49);
  EXPECT_EQ(tree_find_relative(t, nullptr, nullptr, REL234_GT, &idx), E(10));
  EXPECT_EQ(idx, 0);
  // Other relations with no key find nothing and leave the index alone.
  idx = -5;
  for (TreeRelation r : {REL234_EQ, REL234_LE, REL234_GE})
    EXPECT_EQ(tree_find_relative(t, nullptr, nullptr, r, &idx), nullptr);
  EXPECT_EQ(idx, -5);
  tree_destroy(t);

  // Unsorted trees have ends too.
  CountedTree* u = tree_create(nullptr);
  // Each insert at 0 pushes the earlier elements to the right, so the order ends as 5 4 3 2 1:
  // E(1) is last at index 4 and E(5) is first.
  for (int v = 1; v <= 5; v++) tree_insert_at(u, E(v), 0);
  EXPECT_EQ(tree_find_relative(u, nullptr, nullptr, REL234_LT, &idx), E(1));
  EXPECT_EQ(idx, 4);
  EXPECT_EQ(tree_find_relative(u, nullptr, nullptr, REL234_GT, &idx), E(5));
  EXPECT_EQ(idx, 0);
  // A keyed search needs a compare function.
  EXPECT_EQ(tree_find(u, E(3), nullptr), nullptr);
  EXPECT_EQ(tree_remove(u, E(3)), nullptr);
  EXPECT_EQ(tree_count(u), 5);
  tree_destroy(u);
}

TEST(CountedTree, RelativeSearchTable) {
  CountedTree* t = sorted_of({10, 20, 30, 40, 50, 60, 70, 80, 90});
  struct Row {
    intptr_t key;
    TreeRelation rel;
    intptr_t want;  // 0: none
    int want_index;
  };
  // The elements 10 to 90 sit at indexes 0 to 8. Key 35 falls between indexes 2 and 3, so LT and
  // LE agree, as do GT and GE. Key 40 is present, which separates the strict relations from the
  // others. Keys 5, 10, 90 and 95 cover both ends.
  const Row rows[] = {
      {35, REL234_EQ, 0, -1},  {35, REL234_LT, 30, 2}, {35, REL234_LE, 30, 2},
      {35, REL234_GT, 40, 3},  {35, REL234_GE, 40, 3}, {40, REL234_EQ, 40, 3},
      {40, REL234_LT, 30, 2},  {40, REL234_LE, 40, 3}, {40, REL234_GT, 50, 4},
      {40, REL234_GE, 40, 3},  {5, REL234_LT, 0, -1},  {5, REL234_LE, 0, -1},
      {5, REL234_GT, 10, 0},   {5, REL234_GE, 10, 0},  {10, REL234_LT, 0, -1},
      {10, REL234_GE, 10, 0},  {95, REL234_GT, 0, -1}, {95, REL234_GE, 0, -1},
      {95, REL234_LT, 90, 8},  {95, REL234_LE, 90, 8}, {90, REL234_GT, 0, -1},
      {90, REL234_LE, 90, 8},
  };
  for (const Row& r : rows) {
    // Rows that find nothing expect -1, so they also check that a failed search does not write the
    // index.
    int idx = -1;
    void* got = tree_find_relative(t, E(r.key), nullptr, r.rel, &idx);
    EXPECT_EQ(got, r.want ? E(r.want) : nullptr) << "key " << r.key << " rel " << r.rel;
    EXPECT_EQ(idx, r.want_index) << "key " << r.key << " rel " << r.rel;
    // The same search through an overriding compare with a different key type.
    int key = static_cast<int>(r.key);
    // Passing null for the index must work too, since a caller may want only the element.
    EXPECT_EQ(tree_find_relative(t, &key, cmp_key_to_elem, r.rel, nullptr), got);
  }
  tree_destroy(t);
}

TEST(CountedTree, UnsortedInsertPositions) {
  CountedTree* t = tree_create(nullptr);
  EXPECT_EQ(tree_insert(t, E(1)), nullptr);  // no order to insert by
  EXPECT_EQ(tree_count(t), 0);
  // Valid insert positions run from 0 to the count, so in an empty tree only 0 is accepted. Below,
  // with three elements, 4 is refused while 3 would append.
  EXPECT_EQ(tree_insert_at(t, E(1), 1), nullptr);
  EXPECT_EQ(tree_insert_at(t, E(1), -1), nullptr);
  EXPECT_EQ(tree_insert_at(t, E(2), 0), E(2));
  EXPECT_EQ(tree_insert_at(t, E(3), 1), E(3));   // append
  EXPECT_EQ(tree_insert_at(t, E(1), 0), E(1));   // prepend
  EXPECT_EQ(tree_insert_at(t, E(9), 4), nullptr);
  EXPECT_EQ(tree_insert_at(t, nullptr, 0), nullptr);  // would read as an empty slot
  EXPECT_EQ(contents(t), (std::vector<void*>{E(1), E(2), E(3)}));
  EXPECT_EQ(tree_at(t, -1), nullptr);
  EXPECT_EQ(tree_at(t, 3), nullptr);
  tree_destroy(t);

  CountedTree* s = sorted_of({1, 2});
  // A sorted tree refuses insertion by position altogether. Even position 2, where 7 would keep
  // the order, returns null.
  EXPECT_EQ(tree_insert_at(s, E(7), 0), nullptr);
  EXPECT_EQ(tree_insert_at(s, E(7), 2), nullptr);
  EXPECT_EQ(tree_insert_at(s, E(7), -1), nullptr);
  EXPECT_EQ(tree_insert_at(s, E(7), 3), nullptr);
  EXPECT_EQ(tree_insert(s, nullptr), nullptr);
  EXPECT_EQ(tree_count(s), 2);
  tree_destroy(s);
}

// Builds the smallest tree with an internal element between two one-element
// children: root [2] over [1] and [3].
TEST(CountedTree, RemovingSeparatorOfTwoSingleChildrenMerges) {
  const int nodes_before = tree_live_nodes();
  CountedTree* t = sorted_of({1, 2, 3, 4});  // [2] over [1] [3 4]
  EXPECT_EQ(tree_remove(t, E(4)), E(4));     // now [2] over [1] [3]
  // The lines below read node fields directly, so a missing root or child has to stop the test
  // here.
  ASSERT_NE(t->root, nullptr);
  ASSERT_NE(t->root->kids[0], nullptr);
  EXPECT_EQ(t->root->elems[0], E(2));
  EXPECT_EQ(node_elems(t->root->kids[0]), 1);
  EXPECT_EQ(node_elems(t->root->kids[1]), 1);
  // Neither child can give up an element, as each has just one. The two join into one leaf holding
  // 1 and 3, and the emptied root gives way to it, which leaves a single node.
  EXPECT_EQ(tree_remove(t, E(2)), E(2));
  EXPECT_EQ(check_tree(t), (std::vector<void*>{E(1), E(3)}));
  EXPECT_EQ(t->root->kids[0], nullptr);  // merged into a single leaf root
  EXPECT_EQ(tree_live_nodes(), nodes_before + 1);
  tree_destroy(t);

  // Deeper: an internal separator whose both children hold one element,
  // below a root that keeps its other elements.
  CountedTree* d = tree_create(cmp_int);
  for (int v = 1; v <= 200; v++) tree_insert(d, E(v));
  std::vector<void*> model = check_tree(d);
  std::mt19937 rng(7);
  // Thin the tree until some internal element has two one-element children,
  // then remove that element.
  bool tested = false;
  // Each round without a match removes one element, so starting from 200 the count limit ends the
  // loop before 400 rounds are reached.
  for (int round = 0; round < 400 && !tested && tree_count(d) > 3; round++) {
    std::vector<const TreeNode*> stack{d->root};
    while (!stack.empty() && !tested) {
      const TreeNode* n = stack.back();
      stack.pop_back();
      if (!n->kids[0]) continue;
      for (int i = 0; i < node_elems(n); i++) {
        if (node_elems(n->kids[i]) == 1 && node_elems(n->kids[i + 1]) == 1) {
          void* victim = n->elems[i];
          EXPECT_EQ(tree_remove(d, victim), victim);
          model.erase(std::find(model.begin(), model.end(), victim));
          EXPECT_EQ(check_tree(d), model);
          tested = true;
          break;
        }
      }
      for (int i = 0; i <= node_elems(n); i++) stack.push_back(n->kids[i]);
    }
    if (!tested) {
      int at = static_cast<int>(rng() % model.size());
      EXPECT_EQ(tree_remove_at(d, at), model[at]);
      model.erase(model.begin() + at);
    }
  }
  // Without this, a thinning that never produced the wanted shape would pass without having tested
  // anything.
  EXPECT_TRUE(tested);
  tree_destroy(d);
  EXPECT_EQ(tree_live_nodes(), nodes_before);
}

TEST(CountedTree, RemoveAtOutOfRangeChangesNothing) {
  CountedTree* t = sorted_of({1, 2, 3});
  EXPECT_EQ(tree_remove_at(t, -1), nullptr);
  EXPECT_EQ(tree_remove_at(t, 3), nullptr);
  EXPECT_EQ(tree_remove(t, E(4)), nullptr);
  EXPECT_EQ(check_tree(t), (std::vector<void*>{E(1), E(2), E(3)}));
  tree_destroy(t);
}

// Many random operations against std::set, checking the structure after each.
TEST(CountedTree, SortedMatchesSetModel) {
  const int nodes_before = tree_live_nodes();
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    CountedTree* t = tree_create(cmp_int);
    std::set<intptr_t> model;
    // With seed 1 the values span 1 to 40, so 3000 steps meet the same ones again and again. The
    // other seeds span 1 to 400 and build larger trees.
    const int range = seed == 1 ? 40 : 400;  // small range: many duplicates
    for (int step = 0; step < 3000; step++) {
      // The added 1 keeps v above 0, since E(0) would be a null element.
      intptr_t v = 1 + static_cast<intptr_t>(rng() % range);
      switch (rng() % 5) {
        // Two of five choices insert and two remove. Inserts of present values add nothing and
        // removals of absent values take nothing, so the size tends to settle near a third of the
        // range, about 13 of 40 or 133 of 400.
        case 0:
        case 1: {
          void* got = tree_insert(t, E(v));
          ASSERT_EQ(got, E(v));
          model.insert(v);
          break;
        }
        case 2: {
          void* got = tree_remove(t, E(v));
          // std::set::erase by value returns the number removed, 1 or 0, which says whether the
          // tree should have found the element.
          ASSERT_EQ(got, model.erase(v) ? E(v) : nullptr);
          break;
        }
        case 3: {
          // An empty model has no position to choose, and the modulo below would divide by zero.
          if (model.empty()) break;
          int at = static_cast<int>(rng() % model.size());
          auto it = std::next(model.begin(), at);
          ASSERT_EQ(tree_remove_at(t, at), E(*it));
          model.erase(it);
          break;
        }
        case 4: {
          // Every relation against the model.
          auto lb = model.lower_bound(v);
          // lb is the first value not below v and ub the first above it, so they differ just when
          // v is present. For {10, 20, 30} and v = 20, lb has index 1 and ub index 2, which gives
          // LT 0, LE 1, GT 2 and GE 1.
          auto ub = model.upper_bound(v);
          auto pos = [&](std::set<intptr_t>::iterator it) {
            return static_cast<int>(std::distance(model.begin(), it));
          };
          struct Want {
            TreeRelation rel;
            bool has;
            intptr_t value;
            int index;
          };
          bool eq = lb != model.end() && *lb == v;
          // Each value is guarded by the same test as its flag, so begin() is not stepped back
          // from and end() is not dereferenced. Where the flag is false, value and index are not
          // used.
          Want wants[] = {
              {REL234_EQ, eq, eq ? v : 0, eq ? pos(lb) : -1},
              {REL234_LT, lb != model.begin(), lb != model.begin() ? *std::prev(lb) : 0,
               pos(lb) - 1},
              {REL234_LE, ub != model.begin(), ub != model.begin() ? *std::prev(ub) : 0,
               pos(ub) - 1},
              {REL234_GT, ub != model.end(), ub != model.end() ? *ub : 0, pos(ub)},
              {REL234_GE, lb != model.end(), lb != model.end() ? *lb : 0, pos(lb)},
          };
          for (const Want& w : wants) {
            int idx = -1;
            void* got = tree_find_relative(t, E(v), nullptr, w.rel, &idx);
            ASSERT_EQ(got, w.has ? E(w.value) : nullptr) << "rel " << w.rel << " key " << v;
            if (w.has) {
              ASSERT_EQ(idx, w.index);
            }
          }
          break;
        }
      }
      std::vector<void*> want;
      for (intptr_t x : model) want.push_back(E(x));
      ASSERT_EQ(check_tree(t), want) << "seed " << seed << " step " << step;
    }
    // Drain in random order down to nothing.
    std::vector<intptr_t> rest(model.begin(), model.end());
    // The loop goes over a shuffled copy because the model itself shrinks with each removal.
    std::shuffle(rest.begin(), rest.end(), rng);
    for (intptr_t x : rest) {
      ASSERT_EQ(tree_remove(t, E(x)), E(x));
      model.erase(x);
      std::vector<void*> want;
      for (intptr_t y : model) want.push_back(E(y));
      ASSERT_EQ(check_tree(t), want);
    }
    // Checked before tree_destroy, so it is the removals themselves that must have freed the last
    // node.
    EXPECT_EQ(t->root, nullptr);
    EXPECT_EQ(tree_count(t), 0);
    EXPECT_EQ(tree_live_nodes(), nodes_before);
    tree_destroy(t);
  }
}

// Positional operations on an unsorted tree against std::vector.
TEST(CountedTree, UnsortedMatchesVectorModel) {
  const int nodes_before = tree_live_nodes();
  std::mt19937 rng(11);
  CountedTree* t = tree_create(nullptr);
  std::vector<void*> model;
  // Every insert gets a new number, so no two elements are alike and one in the wrong place cannot
  // go unnoticed.
  intptr_t next = 1;
  for (int step = 0; step < 4000; step++) {
    // Values 0 to 3 insert, 4 to 6 remove and 7 looks up, so the tree gains about one element in
    // eight steps, some 500 over the run. An empty model forces an insert, which keeps n above 0
    // for the modulo in the removal branch.
    unsigned op = rng() % 8;
    int n = static_cast<int>(model.size());
    if (op < 4 || n == 0) {
      // Biased towards the ends, where the terminal appends and drops lines.
      int at = op == 0 ? 0 : op == 1 ? n : static_cast<int>(rng() % (n + 1));
      ASSERT_EQ(tree_insert_at(t, E(next), at), E(next));
      model.insert(model.begin() + at, E(next));
      next++;
    } else if (op < 7) {
      int at = op == 4 ? 0 : static_cast<int>(rng() % n);
      ASSERT_EQ(tree_remove_at(t, at), model[at]);
      model.erase(model.begin() + at);
    } else {
      // Gives positions from -1 to n, so the first invalid position on either side is tried as
      // well as the valid ones.
      int at = static_cast<int>(rng() % (n + 2)) - 1;
      ASSERT_EQ(tree_at(t, at), at >= 0 && at < n ? model[at] : nullptr);
    }
    ASSERT_EQ(check_tree(t), model) << "step " << step;
  }
  ASSERT_EQ(contents(t), model);
  while (!model.empty()) {
    int at = static_cast<int>(rng() % model.size());
    ASSERT_EQ(tree_remove_at(t, at), model[at]);
    model.erase(model.begin() + at);
    ASSERT_EQ(check_tree(t), model);
  }
  EXPECT_EQ(t->root, nullptr);
  EXPECT_EQ(tree_live_nodes(), nodes_before);
  tree_destroy(t);
}

// Removing in ascending, descending and alternating order covers the left
// and right rotations and both kinds of merge at every depth.
TEST(CountedTree, RemovalOrdersLeaveNoNodes) {
  const int nodes_before = tree_live_nodes();
  const int n = 1000;
  for (int order = 0; order < 4; order++) {
    CountedTree* t = tree_create(cmp_int);
    // Order 3 also inserts from high to low, so splits on the left edge are covered as well as
    // those on the right.
    for (int v = 1; v <= n; v++) tree_insert(t, E(order == 3 ? n + 1 - v : v));
    check_tree(t);
    for (int i = 0; i < n; i++) {
      int count = tree_count(t);
      // In turn: the first, the last, the middle, and both ends alternately starting with the
      // last. One element goes per pass, so count is at least 1 and the position is valid.
      int at = order == 0 ? 0 : order == 1 ? count - 1 : order == 2 ? count / 2 : (i % 2 ? 0 : count - 1);
      ASSERT_NE(tree_remove_at(t, at), nullptr);
      // The check walks the whole tree, so it runs for i = 0, 97 and so on up to 970, eleven times
      // per order.
      if (i % 97 == 0) check_tree(t);
    }
    EXPECT_EQ(t->root, nullptr);
    EXPECT_EQ(tree_live_nodes(), nodes_before);
    tree_destroy(t);
  }
}

TEST(CountedTree, DestroyFreesEveryNode) {
  const int nodes_before = tree_live_nodes();
  CountedTree* t = tree_create(cmp_int);
  for (int v = 1; v <= 5000; v++) tree_insert(t, E(v));
  // A node holds at most 3 elements, so 5000 elements need at least 1667 nodes whatever the shape.
  // This shows that the counter moves, without which the equality below would prove little.
  EXPECT_GT(tree_live_nodes(), nodes_before + 1000);
  tree_destroy(t);
  EXPECT_EQ(tree_live_nodes(), nodes_before);
}

}  // namespace
