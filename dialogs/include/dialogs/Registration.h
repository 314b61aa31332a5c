#pragma once

namespace shell {

// Puts the secondary screens' interface files in the kit's registries: the
// manual, the rating prompt, the tutorial-video row and its cells, and the
// promotion scene. Again is harmless.
void registerSecondaryScreens();

}  // namespace shell
