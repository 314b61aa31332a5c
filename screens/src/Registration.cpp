/*
 * Registers two scenes and the chart cell's nib in one call, so that they can be created later.
 */
#include "screens/Registration.h"

#include "screens/CalculateViewController.h"
#include "screens/ChartTableViewCell.h"
#include "screens/SolutionViewController.h"

namespace screens {

void registerScreens() {
  CalculateViewController::registerScene();
  SolutionViewController::registerScene();
  ChartTableViewCell::registerNib();
}

}  // namespace screens
