/*
 * Finds the conversion value service by looking up its shared instance in the class registry under
 * the agreed name.
 */
#include "platform/storekit/PostbackConversionValue.h"

#include "platform/foundation/ClassRegistry.h"

namespace platform::storekit {

std::shared_ptr<PostbackConversionValueUpdater> postbackConversionValueUpdater(
    const ClassRegistry& classes) {
  return classes.sharedInstance<PostbackConversionValueUpdater>(
      kPostbackConversionValueUpdaterClass);
}

}  // namespace platform::storekit
