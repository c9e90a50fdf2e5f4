// scratch.cpp -- the scan's scratch memory in a worker record.
#include <cstdlib>

#include "base/fail.h"
#include "base/feature.h"
#include "seed/chain.h"
#include "seed/keylist.h"
#include "seed/scan.h"
#include "seed/seed.h"

// Sets up and tears down the scan's per-worker memory; the key lists and pool pair with free,
// while the gathered hits hold vectors and so need new and delete.
void init_scan_scratch(feature *f) {
  f->scan.key_lists = xzalloc<KeyList>(MAX_SEEDS, "feature", "InitFeature");
  f->scan.pool = xzalloc<record_pool>(1, "feature", "InitFeature");
  f->scan.gathered = new GatheredHits;
}

void release_scan_scratch(feature *f) {
  release_diagonal_tables(f);
  // Blocks go before the record, which holds the only pointers to them.
  release_pool(f->scan.pool);
  free(f->scan.pool);
  f->scan.pool = nullptr;
  for (int64_t i = 0; i < MAX_SEEDS; i++) free_key_list(&f->scan.key_lists[i]);
  free(f->scan.key_lists);
  f->scan.key_lists = nullptr;
  delete f->scan.gathered;
  f->scan.gathered = nullptr;
}
