#pragma once
#include "low/Low.h"
// A header of the higher module; including the lower one is allowed.
int high();
