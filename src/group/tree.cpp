// tree.cpp -- AVL insertion, nearest search and path-recorded deletion, all iterative.
#include "group/tree.h"

#include <cstdlib>

#include "base/fail.h"

// Insert and delete paths never grow this deep in a real tree (it would need
// far more nodes than memory holds); the limit only guards the path arrays.
enum : int64_t { AVL_DEPTH_LIMIT = 255 };

[[noreturn]] static void insert_height_error() {
  fatal_error(1, "* Error : \"maximal avl tree heigh exceeded, (try with -w 0 parameter)\\n\" \n");
}

[[noreturn]] static void delete_height_error() {
  fatal_error(1, "* Error : \"maximal avltree heigh exceeded, (try with -w 0 parameter)\" \n");
}

static avl_node *new_avl_node(int64_t key) {
  avl_node *n = xzalloc<avl_node>(1, "n", "\"new_avl_node\"");
  n->record.key = key;
  return n;
}

static avl_node *&child(avl_node *n, int dir) { return dir ? n->right : n->left; }

void tree_reset(avl_tree *t) {
  t->root = nullptr;
  t->path_length = 0;
  t->found = nullptr;
}

diag_record *tree_find_nearest(const avl_tree *t, int64_t key) {
  avl_node *below = nullptr, *above = nullptr;
  for (avl_node *n = t->root; n;) {
    if (n->record.key == key) return &n->record;
    if (n->record.key < key) {
      below = n;
      n = n->right;
    } else {
      above = n;
      n = n->left;
    }
  }
  if (below) return &below->record;
  return above ? &above->record : nullptr;
}

static avl_node *rotate_right(avl_node *n) {
  avl_node *m = n->left;
  n->left = m->right;
  m->right = n;
  return m;
}

static avl_node *rotate_left(avl_node *n) {
  avl_node *m = n->right;
  n->right = m->left;
  m->left = n;
  return m;
}

// Double rotation around n's heavy child c (side `dir` of n); the grandchild
// g becomes the top and the balances follow g's old balance.
static avl_node *rotate_double(avl_node *n, int dir) {
  avl_node *c = child(n, dir);
  avl_node *g = child(c, !dir);
  const int8_t heavy = dir ? 1 : -1; // the balance of a node leaning toward `dir`
  child(n, dir) = dir ? rotate_right(c) : rotate_left(c);
  avl_node *top = dir ? rotate_left(n) : rotate_right(n);
  c->balance = g->balance == -heavy ? heavy : 0;
  n->balance = g->balance == heavy ? static_cast<int8_t>(-heavy) : 0;
  g->balance = 0;
  return top;
}

// Rebalances a node of balance +-2 after an insertion below it.
static avl_node *rebalance_insert(avl_node *n) {
  const int dir = n->balance > 0;
  avl_node *c = child(n, dir);
  if (c->balance == (dir ? 1 : -1)) {
    avl_node *top = dir ? rotate_left(n) : rotate_right(n);
    n->balance = c->balance = 0;
    return top;
  }
  return rotate_double(n, dir);
}

diag_record *tree_insert(avl_tree *t, int64_t key) {
  if (!t->root) return &(t->root = new_avl_node(key))->record;
  avl_node *point = t->root, *point_parent = nullptr, *p = t->root;
  int64_t n = 0; // directions recorded from the rebalancing point down
  int dir;
  for (;;) {
    if (p->record.key == key) return &p->record;
    dir = key > p->record.key;
    if (n >= AVL_DEPTH_LIMIT) insert_height_error();
    t->path_dirs[n++] = static_cast<uint8_t>(dir);
    avl_node *c = child(p, dir);
    if (!c) break;
    if (c->balance != 0) {
      point_parent = p;
      point = c;
      n = 0;
    }
    p = c;
  }
  avl_node *fresh = new_avl_node(key);
  child(p, dir) = fresh;
  avl_node *r = point;
  for (int64_t i = 0; i < n; i++) {
    r->balance = static_cast<int8_t>(r->balance + (t->path_dirs[i] ? 1 : -1));
    r = child(r, t->path_dirs[i]);
  }
  if (point->balance == 2 || point->balance == -2) {
    avl_node *top = rebalance_insert(point);
    if (!point_parent)
      t->root = top;
    else
      child(point_parent, point_parent->right == point) = top;
  }
  return &fresh->record;
}

static void push_path(avl_tree *t, avl_node *n, int dir) {
  if (t->path_length >= AVL_PATH_MAX) delete_height_error();
  t->path_nodes[t->path_length] = n;
  t->path_dirs[t->path_length] = static_cast<uint8_t>(dir);
  t->path_length += 1;
}

diag_record *tree_find_for_delete(avl_tree *t, int64_t key) {
  t->path_length = 1;
  for (avl_node *n = t->root; n;) {
    if (n->record.key == key) {
      t->found = n;
      return &n->record;
    }
    const int dir = key > n->record.key;
    push_path(t, n, dir);
    if (t->path_length > AVL_DEPTH_LIMIT) delete_height_error();
    n = child(n, dir);
  }
  return nullptr;
}

// Puts `n` where path entry i - 1 leads (the root for i = 1).
static void attach_at(avl_tree *t, int64_t i, avl_node *n) {
  if (i <= 1)
    t->root = n;
  else
    child(t->path_nodes[i - 1], t->path_dirs[i - 1]) = n;
}

// Replaces the found node by its successor or its left child.
static void unlink_found(avl_tree *t) {
  avl_node *f = t->found;
  const int64_t depth = t->path_length;
  avl_node *r = f->right;
  if (!r) {
    attach_at(t, depth, f->left);
  } else if (!r->left) {
    r->left = f->left;
    r->balance = f->balance;
    attach_at(t, depth, r);
    push_path(t, r, 1);
  } else {
    push_path(t, nullptr, 1); // entry `depth` is filled with the successor below
    avl_node *s = r;
    while (s->left) {
      push_path(t, s, 0);
      s = s->left;
    }
    t->path_nodes[t->path_length - 1]->left = s->right;
    s->left = f->left;
    s->right = f->right;
    s->balance = f->balance;
    t->path_nodes[depth] = s;
    attach_at(t, depth, s);
  }
}

// Rebalances a node of balance +-2 after a removal; true when the height of
// its subtree is unchanged, so the walk up can stop.
static bool rebalance_delete(avl_tree *t, int64_t i) {
  avl_node *n = t->path_nodes[i];
  const int dir = n->balance > 0; // the taller side
  avl_node *c = child(n, dir);
  const int8_t heavy = dir ? 1 : -1;
  avl_node *top;
  bool stop = false;
  if (c->balance == 0) {
    top = dir ? rotate_left(n) : rotate_right(n);
    c->balance = static_cast<int8_t>(-heavy);
    n->balance = heavy;
    stop = true;
  } else if (c->balance == heavy) {
    top = dir ? rotate_left(n) : rotate_right(n);
    c->balance = n->balance = 0;
  } else {
    top = rotate_double(n, dir);
  }
  attach_at(t, i, top);
  return stop;
}

void tree_delete_found(avl_tree *t) {
  avl_node *f = t->found;
  unlink_found(t);
  free(f);
  t->found = nullptr;
  for (int64_t i = t->path_length - 1; i >= 1; i--) {
    avl_node *n = t->path_nodes[i];
    const int8_t old = n->balance;
    n->balance = static_cast<int8_t>(n->balance + (t->path_dirs[i] ? -1 : 1));
    if (old == 0) return;
    if (n->balance == 0) continue;
    if (rebalance_delete(t, i)) return;
  }
}
