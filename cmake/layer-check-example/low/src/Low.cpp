// Reaches up twice: through the higher module's public header and through
// its shared test fixture.
#include "low/Low.h"
#include "high/High.h"
#include "HighFixture.h"

#include <vector>

int low() { return 0; }
