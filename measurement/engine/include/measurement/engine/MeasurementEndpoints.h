#pragma once

#include <string>
#include <string_view>

namespace measurement {

// Where the measurement service lives. The default hosts lie under the
// reserved ".invalid" domain, so nothing leaves the machine until a program
// (or a test with its local server) points the component at a service.
struct MeasurementEndpoints {
  // Upload of measurement batches (HTTPS POST to "/a").
  std::string upload = "https://upload.measurement.invalid/a";
  // Upload used for an app the user authorised to track.
  std::string alternativeUpload = "https://upload-alt.measurement.invalid/a";
  // Scheme and host of the configuration fetch; its path
  // ("/config/app/<app ID>?...") is added per app.
  std::string configurationBase = "https://config.measurement.invalid";
  // Scheme and host of the experiment fetch (HTTPS POST to "/sdk-exp").
  std::string experimentBase = "https://experiment.measurement.invalid";
  // Scheme and host of the store conversion-value fetch (HTTPS POST to
  // "/skan").
  std::string conversionValueBase = "https://conversion.measurement.invalid";
  // Scheme and host of the store's search-ad attribution service (HTTPS
  // POST to "/api/v1/").
  std::string searchAdAttributionBase = "https://attribution.search-ads.invalid";
  // Scheme and host of the ad-services backend that answers the link that
  // led to an install (HTTPS GET to "/adlink/conversion/app/deeplink").
  std::string adServicesBase = "https://ad-services.invalid";

  // The host of the upload address: the one the network probes for
  // reachability.
  std::string reachabilityHost() const;
};

// The host part of an absolute URL ("https://a.b:8443/x" → "a.b"); empty
// when there is none.
std::string hostOfURL(std::string_view url);

// Whether the URL's host lies under the reserved ".invalid" domain, which
// never resolves: a placeholder for a service nobody named, not worth a
// request (nor a name lookup) that can only fail.
bool isPlaceholderURL(std::string_view url);

}  // namespace measurement
