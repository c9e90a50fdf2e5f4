// motif.cpp -- the seed table: defaults, -p parsing, measuring and ordering.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/fail.h"
#include "seed/seed.h"

// Entries below count own their pattern strings on the heap. Those from -p get span and bitweight
// only in finalise_seeds.
MotifTable gp_motif;

static char *copy_pattern(const char *text, size_t length) {
  char *p = xalloc<char>(length + 1, "motif", "set_seeds_from_option");
  memcpy(p, text, length);
  p[length] = '\0';
  return p;
}

// Pattern pointers dangle afterwards; the zero count keeps them from being freed twice.
static void release_patterns() {
  for (int64_t i = 0; i < gp_motif.count; i++) free(gp_motif.entry[i].pattern);
  gp_motif.count = 0;
}

void set_default_seeds() {
  static const char *const patterns[2] = {"###-#@-##@##", "###--#-#--#-###"};
  static const int64_t spans[2] = {12, 15};
  release_patterns();
  for (int i = 0; i < 2; i++) {
    gp_motif.entry[i].pattern = copy_pattern(patterns[i], strlen(patterns[i]));
    gp_motif.entry[i].span = spans[i];
    // Hand-computed, as finalise_seeds is not run here: "###-#@-##@##" has eight '#' at 2 and two
    // '@' at 1, so 18.
    gp_motif.entry[i].bitweight = 18;
  }
  gp_motif.count = 2;
  gp_motif.min_span = 12;
}

const char *set_seeds_from_option(const char *argument) {
  if (!strpbrk(argument, "#@")) return "\"  doesn't have any \"#\" or \"@\" symbol";
  // Any other character is a typing error, not a joker.
  if (argument[strspn(argument, "#@-_,")]) return "\" has a character other than '#', '@', '-', '_' or ','";
  // Both checks above run first, so an argument they refuse leaves the old seeds in place.
  release_patterns();
  const char *piece = argument;
  for (;;) {
    if (gp_motif.count == MAX_SEEDS) return "\" has too many seeds";
    const char *comma = strchr(piece, ',');
    // For "##@,#" the first piece is 3 long, the second 1; a trailing comma leaves an empty piece,
    // which is refused.
    size_t length = comma ? static_cast<size_t>(comma - piece) : strlen(piece);
    // An empty seed would make every pair of positions a hit.
    if (length == 0) return "\" has an empty seed";
    gp_motif.entry[gp_motif.count++].pattern = copy_pattern(piece, length);
    if (!comma) break;
    piece = comma + 1;
  }
  finalise_seeds();
  return nullptr;
}

static void swap_entries(Motif *a, Motif *b) {
  Motif t = *a;
  *a = *b;
  *b = t;
}

// Needs at least one entry, since min_span starts from entry 0. Every other character becomes '-',
// so "#_@#" is stored as "#-@#" with span 4 and bitweight 5.
void finalise_seeds() {
  for (int64_t i = 0; i < gp_motif.count; i++) {
    Motif &m = gp_motif.entry[i];
    m.span = 0;
    m.bitweight = 0;
    for (char *c = m.pattern; *c; c++, m.span++) {
      if (*c == '#')
        m.bitweight += 2;
      else if (*c == '@')
        m.bitweight += 1;
      else
        *c = '-';
    }
  }
  gp_motif.min_span = gp_motif.entry[0].span;
  for (int64_t i = 1; i < gp_motif.count; i++)
    if (gp_motif.entry[i].span < gp_motif.min_span) gp_motif.min_span = gp_motif.entry[i].span;
  // This exact exchange sort fixes the order of equal spans (it is not stable).
  for (int64_t i = 1; i < gp_motif.count; i++)
    for (int64_t j = 0; j < i; j++)
      if (gp_motif.entry[j].span > gp_motif.entry[i].span) swap_entries(&gp_motif.entry[j], &gp_motif.entry[i]);
}
