/*
 * Gathers the nib and scene registrations of the secondary screens into one call, to run before
 * those screens are loaded.
 */
#include "dialogs/Registration.h"

#include "dialogs/ManualViewController.h"
#include "dialogs/QuexAdsViewController.h"
#include "dialogs/RatingViewController.h"
#include "dialogs/VideoCollectionTableViewCell.h"

namespace shell {

void registerSecondaryScreens() {
  ManualViewController::registerNib();
  RatingViewController::registerNib();
  registerVideoCollectionNibs();
  QuexAdsViewController::registerScene();
}

}  // namespace shell
