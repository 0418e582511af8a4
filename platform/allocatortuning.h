#pragma once

// The C library's allocator, set once at start for the program's large transfers. By default it
// maps every block of 128 KiB or more afresh and returns it to the system when freed, and gives
// back the free top of its heap past 128 KiB: a download, whose network layer reads ahead into
// blocks of up to 8 MiB made and freed on two threads, then pays a page fault for every 4 KiB
// it receives, some thirty times what curl pays for the same file.
namespace AllocatorTuning {
// Blocks up to this size come from the heap and are reused: above a download's read-ahead.
constexpr int MmapThresholdBytes = 16 * 1024 * 1024;
// Free memory at the top of a heap is given back past this: four times the read-ahead, as a
// download's blocks are freed on the GUI thread while the network thread makes the next ones
// (12 MiB still cost a 4 KiB fault for every 16 KiB received). An idle program may hold this
// much of what its last transfer freed.
constexpr int TrimThresholdBytes = 32 * 1024 * 1024;

// Sets both; returns whether the allocator took them.
bool apply();
}
