// reverse.cpp -- the reverse complement of the first file and the progress-dot table.
#include "base/fail.h"
#include "base/settings.h"
#include "sequence/sequence.h"

uint8_t *CreateDataReverseComplement(const uint8_t *data, int64_t size, int64_t nbchunks,
                                     const int64_t *chunksize, const int64_t *chunkstart) {
  uint8_t *reverse = xalloc_scattered<uint8_t>(static_cast<size_t>(size), "data_rev", "CreateDataReverseComplement");
  for (int64_t i = 0; i < nbchunks; i++) {
    const uint8_t *forward = data + chunkstart[i];
    uint8_t *backward = reverse + chunkstart[i] + chunksize[i] - 1;
    for (int64_t j = 0; j < chunksize[i]; j++) backward[-j] = code_complement[forward[j]];
  }
  return reverse;
}

// After chunk i the dots handed out so far are the ceiling of target * d /
// total, d being the length covered; with both strands each worker writes its
// own dots, hence half the target. The products are taken in 128 bits since
// total and d may come near 2^63.
int64_t *ComputeDotsTable(int64_t nbchunks, const int64_t *chunksize) {
  int64_t *table = xzalloc<int64_t>(static_cast<size_t>(nbchunks), "dots", "ComputeDotsTable");
  const unsigned __int128 target = settings.strand_mode == 2 ? 40 : 80;
  unsigned __int128 total = 0;
  for (int64_t i = 0; i < nbchunks; i++) total += static_cast<uint64_t>(chunksize[i]);
  unsigned __int128 c = 0, d = 0;
  for (int64_t i = 0; i < nbchunks; i++) {
    d += static_cast<uint64_t>(chunksize[i]);
    while (total * c < target * d) {
      table[i]++;
      c++;
    }
  }
  return table;
}
