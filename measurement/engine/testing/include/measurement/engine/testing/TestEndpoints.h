#pragma once

#include "measurement/engine/MeasurementEndpoints.h"

namespace measurement::testing {

// Addresses for tests whose network is a stand-in (FakeNetwork answers by
// path, whatever the host). They lie under ".test", which never resolves
// either, but unlike the defaults' ".invalid" names they count as a named
// service: the component fetches from them.
inline MeasurementEndpoints testEndpoints() {
  MeasurementEndpoints endpoints;
  endpoints.upload = "https://upload.measurement.test/a";
  endpoints.alternativeUpload = "https://upload-alt.measurement.test/a";
  endpoints.configurationBase = "https://config.measurement.test";
  endpoints.experimentBase = "https://experiment.measurement.test";
  endpoints.conversionValueBase = "https://conversion.measurement.test";
  endpoints.searchAdAttributionBase = "https://attribution.search-ads.test";
  endpoints.adServicesBase = "https://ad-services.test";
  return endpoints;
}

}  // namespace measurement::testing
