#pragma once

#include <QtGlobal>

// A size field of this process's /proc/self/status ("VmRSS:", "VmHWM:") in KiB; -1 when absent.
// VmHWM, not getrusage: Linux carries the peak of the image a process replaced with exec into
// ru_maxrss, so a run started by a parent that had grown could report the parent's peak.
qint64 procStatusKb(const char *field);
