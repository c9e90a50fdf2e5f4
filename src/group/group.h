// group.h -- joining alignments that continue each other, per text chunk,
// in passes with growing windows.
#pragma once

struct feature;

// Joins the pieces of f's MA list in place; absorbed MAs are freed.
void regroup_alignments(feature *f);
