#pragma once

namespace platform {

// Has every thread of the process allocate from one malloc arena. The C
// library otherwise gives a thread that meets contention an arena of its
// own, and each arena keeps the high-water mark of what passed through it:
// a process whose queue threads hand bursts of work to one another then
// holds a burst's memory once per arena, and its resident size drifts with
// which arenas a burst happened to pass through. With one arena the memory
// of one burst is reused by the next. Call before the first thread starts;
// answers whether the allocator took the setting (a sanitizer's does not).
bool useOneMallocArena();

// The heap tunables pellor starts pellor-app with, in front of the user's
// own (see app/src/Window.cpp for why): the C library reads them only from
// the environment at start. The interpreter's benchmark starts itself with
// them, so its figures are the application's.
inline constexpr const char* kApplicationHeapTunables =
    "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=4194304:glibc.malloc.mmap_threshold=33554432";

}  // namespace platform
