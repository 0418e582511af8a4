/*
 * Lifts the process's soft limit on open files to its hard limit, with one read and at most one
 * write, and reports the limit then in force. -1 also stands for an unlimited one.
 */
#include "platform/descriptorlimit.h"

#include <QtDebug>

#include <sys/resource.h>

long DescriptorLimit::raiseToHard()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            qWarning() << "DescriptorLimit: could not raise the open file limit from" << before << "to"
                       << limit.rlim_max;
            limit.rlim_cur = before;
        }
    }
    return limit.rlim_cur == RLIM_INFINITY ? -1 : long(limit.rlim_cur);
}
