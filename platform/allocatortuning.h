#pragma once

// The C library's allocator, set once at start for the program's large transfers. By default it
// maps large blocks afresh and returns them to the system when freed, and soon gives back the
// free top of a heap: a transfer's blocks (libcurl's buffers of 256 and 512 KiB, a download's
// read-ahead of 1 MiB, the web service's replies) would each be mapped and faulted in anew. The
// thresholds were measured when the network layer read ahead into blocks of up to 8 MiB made on
// its thread and freed on the GUI thread: a page fault for every 7-16 KiB received (16 000-39 000
// for 256 MiB, where curl pays some 600 for the whole transfer).
namespace AllocatorTuning {
// Blocks up to this size come from the heap and are reused: above a download's read-ahead.
constexpr int MmapThresholdBytes = 16 * 1024 * 1024;
// Free memory at the top of a heap is given back past this (with 8 MiB blocks 12 MiB still cost a
// fault for every 16 KiB received, 32 MiB one for every 45 KiB). An idle program may hold this
// much of what its last transfer freed.
constexpr int TrimThresholdBytes = 32 * 1024 * 1024;

// Sets both; returns whether the allocator took them.
bool apply();
}
