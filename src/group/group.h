// group.h -- joining alignments that continue each other, per text chunk,
// in passes with growing windows.
//
// The worker's MA list is cut into runs of consecutive MAs on one text chunk.
// Each run gets passes with windows window_min, then trunc(w * window_coef) + 1,
// while they do not exceed window_max. In a pass an alignment X absorbs a later
// Y (same run, Y starting shortly after X ends on a nearby diagonal) when the
// estimated joined score beats both and each is the other's best partner: the
// tuple chains are spliced, X takes Y's end and the estimated score, and Y
// (left with no tuples) is freed by the sweep that ends the pass.
#pragma once

#include <cstdint>

struct feature;
struct list_MA;
struct MA;

// Joins the pieces of f's MA list in place; absorbed MAs are freed.
// text_size is the size of the text searched (the second file).
void regroup_alignments(feature *f, int64_t text_size);

// One pass, with f's window, over the run that follows `prev` (the list head
// when prev is none); every alignment is settled once the window reaches
// text_size. Returns the last MA of the run that is kept, or prev when none is.
MA *main_regroup(MA *prev, feature *f, int64_t text_size);
// Records join candidates of the new element d of T in the partner tables.
void grouping_test(list_MA *d, feature *f);
// Settles every alignment of the window queue that ends before `limit`.
void window_deleter(int64_t limit, feature *f);
// Empties the tree and the window queue of what is left.
void clear_tree(feature *f);
