/*
 * Looks up an older measurement class in the class registry and switches its shared instance off;
 * the result tells whether there was one to switch off.
 */
#include "measurement/engine/APMBackwardCompatibilityUtil.h"

#include "platform/foundation/ClassRegistry.h"

namespace measurement {

bool APMBackwardCompatibilityUtil::disableVIVOdavovuziru(const platform::ClassRegistry& classes) {
  auto older = classes.sharedInstance<APMBackwardCompatibilityUtil>(kOlderMeasurementClass);
  if (!older) return false;
  older->setIsEnabled(false);
  return true;
}

bool APMBackwardCompatibilityUtil::disableVIVOdavovuziru() {
  return disableVIVOdavovuziru(platform::ClassRegistry::shared());
}

}  // namespace measurement
