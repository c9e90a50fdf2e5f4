// fuzz_loader.cpp -- libFuzzer target: the input is the content of a FASTA
// file, plain or gzip. A refused file is an ordinary outcome; an accepted one
// must hold well-formed chunks.
#include <cstdint>
#include <cstdlib>

#include "fuzz/run_ended.h"
#include "sequence/sequence.h"

namespace {

void check_record(const SequenceData &r) {
  if (r.nbchunks < 1 || r.size < 1) abort();
  int64_t next = 0;
  for (int64_t i = 0; i < r.nbchunks; i++) {
    if (r.chunksize[i] < 1 || r.chunkstart[i] != next || !r.chunkname[i]) abort();
    next += r.chunksize[i];
  }
  if (next != r.size) abort();
  uint64_t bases = 0;
  for (int64_t k = 0; k < r.size; k++) {
    if (r.data[k] >= 32) abort();
    uint8_t upper = r.data[k] & 15;
    bases += upper <= CODE_T || upper == CODE_U;
  }
  if (r.base_counts[0] + r.base_counts[1] + r.base_counts[2] + r.base_counts[3] != bases) abort();
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  SequenceData record;
  try {
    CreateDataFromBytes("fuzz.fa", data, size, &record);
    check_record(record);
  } catch (const RunEnded &) {
  }
  // Failures of bytes held in memory all come from the first pass, before
  // any allocation: what there is to free is a whole record or nothing.
  ReleaseData(&record);
  return 0;
}
