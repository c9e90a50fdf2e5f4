// regroup.cpp -- placeholder until the grouping lands: the list is left as it is.
#include "group/group.h"

void regroup_alignments(feature *) {}
