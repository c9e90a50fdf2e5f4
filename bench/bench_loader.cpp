// bench_loader.cpp -- loading a generated multi-FASTA file and building its reverse complement.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>

#include "sequence/sequence.h"

namespace {

// Writes `length` random bases in 60-column lines, in chunks of 10 Mbp at most.
std::string generate_fasta(int64_t length) {
  std::string path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/temo_bench_XXXXXX";
  int fd = mkstemp(&path[0]);
  FILE *f = fdopen(fd, "w");
  std::mt19937_64 random(1);
  const char bases[] = "ACGT";
  const int64_t chunk_length = 10000000;
  for (int64_t done = 0; done < length; done++) {
    int64_t offset = done % chunk_length;  // position in the chunk
    if (offset == 0) fprintf(f, ">chunk%ld generated\n", static_cast<long>(done / chunk_length + 1));
    fputc(bases[random() & 3], f);
    if (offset % 60 == 59 || offset + 1 == chunk_length || done + 1 == length) fputc('\n', f);
  }
  fclose(f);
  return path;
}

// The same file as one gzip member, beside it.
std::string gzip_copy(const std::string &path) {
  std::string copy = path + ".gz";
  FILE *in = fopen(path.c_str(), "rb");
  gzFile out = gzopen(copy.c_str(), "wb6");
  char buffer[1 << 16];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) gzwrite(out, buffer, static_cast<unsigned>(n));
  gzclose(out);
  fclose(in);
  return copy;
}

// Loads a generated file, as text or as one gzip member (inflated on both passes).
void load_generated(benchmark::State &state, bool gzip) {
  std::string path = generate_fasta(state.range(0));
  if (gzip) {
    std::string gz = gzip_copy(path);
    unlink(path.c_str());
    path = gz;
  }
  for (auto _ : state) {
    SequenceData r;
    CreateData(path.c_str(), &r);
    benchmark::DoNotOptimize(r.data);
    release_data(&r);
  }
  unlink(path.c_str());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
void BM_CreateData(benchmark::State &state) { load_generated(state, false); }
void BM_CreateDataGzip(benchmark::State &state) { load_generated(state, true); }
BENCHMARK(BM_CreateData)->Arg(100000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateDataGzip)->Arg(100000000)->Unit(benchmark::kMillisecond);

void BM_CreateDataReverseComplement(benchmark::State &state) {
  std::string path = generate_fasta(state.range(0));
  SequenceData r;
  CreateData(path.c_str(), &r);
  unlink(path.c_str());
  for (auto _ : state) {
    uint8_t *rev = CreateDataReverseComplement(r.data, r.size, r.nbchunks, r.chunksize, r.chunkstart);
    benchmark::DoNotOptimize(rev);
    free(rev);
  }
  release_data(&r);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CreateDataReverseComplement)->Arg(100000000)->Unit(benchmark::kMillisecond);

}  // namespace
