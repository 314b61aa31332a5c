/*
 * Gathers the secondary screens' registrations into one call: three that register nibs, then one
 * that registers a scene, each defined with its own screen.
 */
#include "shell/secondary/Registration.h"

#include "shell/secondary/ManualViewController.h"
#include "shell/secondary/QuexAdsViewController.h"
#include "shell/secondary/RatingViewController.h"
#include "shell/secondary/VideoCollectionTableViewCell.h"

namespace shell {

void registerSecondaryScreens() {
  ManualViewController::registerNib();
  RatingViewController::registerNib();
  registerVideoCollectionNibs();
  QuexAdsViewController::registerScene();
}

}  // namespace shell
