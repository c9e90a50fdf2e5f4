// stages.h -- the worker's assembly stage behind the scan: the lists the
// scan hands over (seed/scan.h) are assembled into the worker's MA list,
// here or by the helper threads of its assembly stream (extend/).
#pragma once

#include "seed/scan.h"

extern const scan_stages worker_stages;
