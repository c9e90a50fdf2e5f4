// settings.cpp -- the one settings record, with its defaults.
#include "run/settings.h"

#include "sort/sort.h"

Settings default_settings() {
  Settings s;
  s.sort_key = sort_key_table[0];
  s.chunk_key = chunk_key_table[7];
  return s;
}

Settings settings = default_settings();
