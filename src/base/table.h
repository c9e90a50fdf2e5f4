// table.h -- rows x columns tables of 8-byte cells in one allocation:
// the row pointers first, the cells after them, freed as a whole with free().
#pragma once

#include <cstdint>
#include <cstdlib>

#include "base/fail.h"

template <class T>
T **int_directtable(int64_t rows, int64_t columns) {
  static_assert(sizeof(T) == 8, "cells are 8 bytes");
  if (rows < 0 || columns < 0 || (columns > 0 && rows > INT64_MAX / 8 / (columns + 1)))
    allocation_error("itable", "int_directtable");
  size_t bytes = static_cast<size_t>(rows) * sizeof(T *) +
                 static_cast<size_t>(rows) * static_cast<size_t>(columns) * sizeof(T);
  T **table = static_cast<T **>(xcalloc(1, bytes, "itable", "int_directtable"));
  T *cells = reinterpret_cast<T *>(table + rows);
  for (int64_t r = 0; r < rows; r++) table[r] = cells + r * columns;
  return table;
}
