/*
 * Limits glibc malloc to one arena; mallopt returns 1 on success.
 */
#include "platform/foundation/MallocArenas.h"

#include <malloc.h>

namespace platform {

bool useOneMallocArena() { return mallopt(M_ARENA_MAX, 1) == 1; }

}  // namespace platform
