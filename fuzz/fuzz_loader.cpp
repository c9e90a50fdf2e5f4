// fuzz_loader.cpp -- libFuzzer target: the input is the content of a FASTA
// file, plain or gzip. A refused file is an ordinary outcome; an accepted one
// must hold well-formed chunks. Plain input is also loaded again as two gzip
// members, which must give the same record or the same refusal.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/run_ended.h"
#include "sequence/sequence.h"

namespace {

// A loaded record, or the status of the refusal.
struct Outcome {
  SequenceData record;
  bool refused = false;
  int status = 0;

  Outcome() = default;
  Outcome(const Outcome &) = delete;
  // Failures of bytes held in memory all come from the first pass, before
  // any allocation: what there is to free is a whole record or nothing.
  ~Outcome() { release_data(&record); }
};

void load(const uint8_t *bytes, size_t size, Outcome *out) {
  try {
    create_data_from_bytes("fuzz.fa", bytes, size, &out->record);
  } catch (const RunEnded &e) {
    out->refused = true;
    out->status = e.status;
  }
}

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

void append_member(const uint8_t *bytes, size_t size, std::vector<uint8_t> *out) {
  z_stream z = {};
  // A small window and little memory: members of a few kilobytes, made twice per input.
  if (deflateInit2(&z, 1, Z_DEFLATED, 16 + 9, 1, Z_DEFAULT_STRATEGY) != Z_OK) abort();
  size_t at = out->size();
  out->resize(at + deflateBound(&z, size));
  z.next_in = const_cast<uint8_t *>(bytes);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out->data() + at;
  z.avail_out = static_cast<uInt>(out->size() - at);
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
  out->resize(at + z.total_out);
  deflateEnd(&z);
}

void expect_same(const Outcome &a, const Outcome &b) {
  if (a.refused != b.refused || a.status != b.status) abort();
  if (a.refused) return;
  const SequenceData &x = a.record, &y = b.record;
  if (x.size != y.size || x.nbchunks != y.nbchunks || memcmp(x.data, y.data, x.size) != 0) abort();
  for (int64_t i = 0; i < x.nbchunks; i++)
    if (x.chunksize[i] != y.chunksize[i] || x.chunkstart[i] != y.chunkstart[i] ||
        strcmp(x.chunkname[i], y.chunkname[i]) != 0)
      abort();
  if (memcmp(x.base_counts, y.base_counts, sizeof x.base_counts) != 0 ||
      memcmp(x.trinucleotide_counts, y.trinucleotide_counts, sizeof x.trinucleotide_counts) != 0)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Outcome plain;
  load(data, size, &plain);
  if (!plain.refused) check_record(plain.record);
  if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b) return 0;
  std::vector<uint8_t> gz;
  append_member(data, size / 2, &gz);
  append_member(data + size / 2, size - size / 2, &gz);
  Outcome inflated;
  load(gz.data(), gz.size(), &inflated);
  expect_same(plain, inflated);
  return 0;
}
