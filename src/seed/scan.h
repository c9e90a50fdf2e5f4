// scan.h -- the search of one query chunk on one strand: index the query
// with every seed, slide every seed over the text, chain the hits that pass
// the hit criterion into tuples and tuple lists, and hand the lists that can
// no longer grow over to the worker's assembly stage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "seed/chain.h"

struct feature;
struct SequenceData;
struct tuple_list;

// Finished lists, handed over in batches: detached from the scan's chain,
// in list order, their tuples already forgotten by its diagonal tables, so
// nothing of the scan points into them. From then on they are the stage's,
// which releases them into the worker's pool.
struct assembly_batch {
  tuple_list *lists;    // detached chain of finished lists, in list order
  int64_t at;           // the window start of the pass that finished them
  int64_t tuples;       // tuples they hold
  const uint8_t *query; // the query chunk scanned
  int64_t query_length;
  const uint8_t *text;  // the text chunk they were found in
  int64_t text_length;
};

// The worker's stage code behind the scan (run/), each called with the
// scan's record: `progress` gets the text positions covered so far, before
// the batch cut there; `assemble` every batch, in order; `settle` asks for
// every batch handed over to be assembled and committed to the record, at
// the end of the scan and before its last progress.
struct scan_stages {
  void (*progress)(feature *f, int64_t done, int64_t total);
  void (*assemble)(feature *f, const assembly_batch &b);
  void (*settle)(feature *f);
};

// The scan's state after the assembly pass at a pass point q, reduced to
// what the scan reads from there on (see "Pieces of a text chunk" below):
// the open tuple lists in chain order, each without its dead head (the
// tuples before its first one ending at or after q - rho - delta - 1 -
// longest span), and the per-diagonal slots that are not as good as
// empty, each with its hit end (-1 when it is older than q + 1 - rho) and
// what it links to: the ordinal of the tuple among those kept, -2 - i for
// a tuple in the dead head of list i, -1 for none.
struct scan_snapshot {
  struct entry {
    int64_t pos, diag, size;
    bool operator==(const entry &o) const { return pos == o.pos && diag == o.diag && size == o.size; }
  };
  struct cell {
    int64_t slot, end, link;
    bool operator==(const cell &o) const { return slot == o.slot && end == o.end && link == o.link; }
  };
  int64_t point = -1;
  std::vector<int64_t> list_ends; // list i holds tuples[list_ends[i - 1] .. list_ends[i] - 1]
  std::vector<entry> tuples;
  std::vector<cell> slots;        // in slot order
  bool sound = true;              // false: a link to no open tuple; agrees with nothing
  // Not compared: each list's serial (tuple_list) and the length of its dead head.
  std::vector<int64_t> serials, heads;
};

// Whether two scans of the same query chunk and text chunk, at the same
// point, go on identically from there.
bool same_scan_state(const scan_snapshot &a, const scan_snapshot &b);

// Pieces of a text chunk.
//
// A text chunk's windows may be scanned by several pieces at once. The
// piece starting at t (a pass point) scans from t - L (`from`, a pass point
// too, after L of warm-up) with empty tables; the piece before it runs on
// past t. Both reduce their state to a snapshot after the pass at every
// point q from t on (the run/ layer compares them); once the two agree at
// q, the earlier piece stops there, and its results up to the pass at q
// and the later piece's results after it are, together, those of one scan.
// A list open at q may have begun before the later piece's warm-up (a long
// alignment, a duplication, a sequence against itself): the two pieces
// then hold it with different dead heads. The later piece goes on with its
// own, and when it hands the list over, run/ gives it the head the earlier
// piece had (seed/ only numbers the lists, tuple_list::serial).
//
// Why agreement at q makes everything after q identical. Past q the scan
// is a function of the text, the query, the threshold and the state that
// its later steps read. Let W = rho + delta + 1 and S the longest span; a
// later hit has a window start p >= q + 1 and a text hit end Z >= q + 1 +
// its span. That state is:
// - The per-diagonal slots. A hit end below E = q + 1 - rho is never a
//   partner (that needs e >= Z - rho) and, in the single-hit test, counts
//   as old exactly as an empty slot does (the bounds are Z - rho and p -
//   rho); its value is never read again, the next hit of its diagonal
//   overwrites it. Its link can still matter: extending a tuple reached
//   along another chain rewrites the hit end and keeps the link, so a
//   linked slot is compared whatever its age. Links name only open tuples
//   (a list handed over forgets its tuples), on their own diagonal's slot,
//   and hit ends at or above E were written by the hits of the windows q -
//   rho - S .. q. The snapshot holds the slots of those hits and of the
//   open tuples; every other slot is empty or old and unlinked, as good as
//   empty in both scans.
// - The open lists in chain order, with their tuples and next links. A
//   tuple ending before q - W - S is dead: it is never active again (the
//   active test is pos >= p - W) and never extended (that needs Z - pos <=
//   span + 1), and a chain walk passes it by. So the dead head of a list
//   (its tuples up to the first live one) is left out of the comparison,
//   and a link into it is compared as "the head of list i": a walk from any
//   tuple of the head goes on from the first tuple after it. The walk of a
//   chained hit, the active test, the five-active-lists stop of the
//   non-final pass and the tail a pass starts from read nothing else; the
//   slots of released tuples are covered above, a list handed over having
//   forgotten its tuples. Assembly does read the head: hence the list
//   takes the earlier piece's head when the later piece hands it over.
// - The threshold, read by assembly and by the single-hit test (-c 1). The
//   scan of a piece does not know the threshold that one thread has at q;
//   run/ replays the -O step and searches a piece again when the threshold
//   differs. Scans with -c 1 are not cut inside a text chunk: their
//   single-hit test reads the threshold, and writes a hit end past its
//   window into the slot of a tuple that may be handed over, so their state
//   would depend on more than the above.
// Pool indices, the record of used diagonals (it only speeds up the reset
// at the chunk's end, after every piece) and the clock are not read for
// any result. The counters add up per hit and per list handed over, so the
// earlier piece's counts up to q plus the later one's after q are one
// scan's; the same holds for the -O counts, the MA list and the side output
// of the batches, which run/ cuts at q. A text chunk's start resets the
// tables and its end runs the final pass: the first piece starts at the
// chunk start and only the piece whose results stand at the end runs it.
struct scan_piece {
  int64_t from;        // first window scanned: a pass point, or 0
  int64_t discard_to;  // lists finished at passes up to here are released unassembled (-1: none)
  int64_t watch_from;  // pass points from here on are shown to `point`
  // After the pass at point q >= watch_from, with the state there; true
  // stops the scan at q: its open lists are released unassembled, and the
  // chunk's final pass and progress are left to a later piece.
  bool (*point)(feature *f, int64_t q, scan_snapshot &&state);
};

enum : int64_t { SCAN_ASSEMBLY_PERIOD = 16384 };

// The hits a query chunk takes from the text index, in pages chained by
// block of text starts, a block's sort buffers, and the buckets of the
// query's keys, kept in the worker record so that their memory serves every
// chunk.
struct BucketPair {
  uint32_t text, query; // bucket numbers of one key in the text and the query index
};

struct GatheredHits {
  std::vector<uint64_t> hits, block;
  std::vector<BucketPair> pairs;
  std::vector<WindowHit> window_hits;
  std::vector<int64_t> next_page, block_first, block_last, block_fill;
  std::vector<size_t> count;
};

// Query chunk against the chunks first_chunk .. end_chunk - 1 of the text
// file (all of them by default), in file order. Each text chunk starts with
// empty diagonal tables and tuple-list chain, so a range gives the same
// alignments, in the same order, as those chunks within a whole scan run
// with the same threshold and -O counts. When f->scan.text_index indexes `text`,
// a query chunk with few hits takes them from it instead of reading every
// text window (f->scan.gathered holds them); the results are the same. When f->scan.shared_keys is set, the
// query index is taken from it (built there by the first scan to ask).
// With `piece`, the range is one text chunk and the piece scans it from
// piece->from on.
void scan_general(const uint8_t *query, int64_t query_length, const SequenceData &text, feature *f,
                  const scan_stages &stages, int64_t first_chunk = 0, int64_t end_chunk = -1,
                  const scan_piece *piece = nullptr);
// One sequence of length n: its reverse complement against itself, each
// inverted repeat once (hit ends h < n - Z).
void scan_reverse_single(const uint8_t *query, const uint8_t *forward, int64_t n, feature *f,
                         const scan_stages &stages, const scan_piece *piece = nullptr);
// One sequence against itself, query hit ends more than -T before the text one.
void scan_forward_single(const uint8_t *query, int64_t n, feature *f, const scan_stages &stages,
                         const scan_piece *piece = nullptr);
