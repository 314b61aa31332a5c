#pragma once
// A header of the lower module.
int low();
