/*
 * Hands both thresholds to mallopt, which returns 1 on success; if the first is refused, the
 * second is not tried.
 */
#include "platform/allocatortuning.h"

#include <QtDebug>

#include <malloc.h>

bool AllocatorTuning::apply()
{
    const bool applied =
        ::mallopt(M_MMAP_THRESHOLD, MmapThresholdBytes) == 1 && ::mallopt(M_TRIM_THRESHOLD, TrimThresholdBytes) == 1;
    if (!applied)
        qWarning() << "AllocatorTuning: the allocator refused its thresholds";
    return applied;
}
