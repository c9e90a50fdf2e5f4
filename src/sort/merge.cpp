// merge.cpp -- placeholder until the sorting lands: the list keeps its order.
#include "sort/sort.h"

void SortFeatureMAs(feature *) {}
