#pragma once

// The number of files the process may hold open. Debian starts desktop programs with a soft
// limit of 1,024 under a far higher hard one; a burst of clients of the loopback server, a log
// and a handheld or two must not run into the lower one.
namespace DescriptorLimit {
// Raises the soft limit to the hard one; returns the soft limit in force afterwards (-1 when it
// cannot be read).
long raiseToHard();
}
