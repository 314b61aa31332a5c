#pragma once

namespace screens {

// Puts the pages' scenes ("CalculateViewController" in "Main",
// "SolutionViewController" in its own storyboard) and the chart row's
// interface file in the kit's registries. Again is harmless.
void registerScreens();

}  // namespace screens
