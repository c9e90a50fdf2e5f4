// settings.cpp -- the one settings record, with its defaults.
#include "base/settings.h"

Settings run_settings;
