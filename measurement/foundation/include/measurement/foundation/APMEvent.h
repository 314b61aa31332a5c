#pragma once

#include "measurement/foundation/APMEditEvent.h"
#include "measurement/foundation/APMValue.h"

#include "measurement/wire/APMPBMessages.h"

#include <optional>
#include <string>
#include <string_view>

namespace measurement {

// One logged event: who logged it, its name, when it and the previous event
// of its name happened (seconds since 1970; 0 for none), and its sanitized
// parameters, which always hold "_o" = the origin. The conversion, realtime
// and debug flags live in the parameters ("_c", "_r", "_dbg" = 1), so they
// travel with the event into storage. A value; one thread at a time.
class APMEvent {
 public:
  // An event whose origin is a forwarded origin ("…+dtm") or an internal
  // origin and whose name is a valid internal name (and, when `isPublic`,
  // a valid public name); the parameters are sanitized under the public or
  // internal rules. Nothing when the origin or the name is refused (the
  // validator has logged why).
  static std::optional<APMEvent> initWithOrigin(std::optional<std::string_view> origin, bool isPublic,
                                                std::optional<std::string_view> name, double timestamp,
                                                double previousTimestamp, const RawParameters& parameters);

  // Copies run the internal rules again, so a copy can be refused.
  std::optional<APMEvent> copy() const;
  std::optional<APMEvent> copyWithParameters(const RawParameters& parameters) const;
  std::optional<APMEvent> copyWithPreviousTimestamp(double previousTimestamp) const;

  const std::string& origin() const { return origin_; }
  const std::string& name() const { return name_; }
  double timestamp() const { return timestamp_; }
  double previousTimestamp() const { return previousTimestamp_; }
  const APMParameters& parameters() const { return parameters_; }

  // A conversion, or an ad impression: "value" needs a currency.
  bool shouldValidateParams() const;
  bool isConversion() const;
  bool isRealtime() const;
  bool isDebug() const;
  // Marks a conversion only when "value" and "currency" pass (dropping a
  // "conversion limit reached" error); unmarking a conversion records that
  // error unless another one is there.
  void setConversion(bool conversion);
  void setRealtime(bool realtime);
  void setDebug(bool debug);

  // Merges default parameters under the event's own, which win; they are
  // sanitized under the public rules first.
  void applyParameters(const RawParameters& parameters);
  // Adds "_si" and, where given, "_sc" and "_sn" unless the event names a
  // screen already. Needs "_si" (a number); "_sc" and "_sn" must be valid
  // screen parameter values. Answers whether they were added.
  bool addScreenParameters(const RawParameters& parameters);

  // The event as event-editing programs see it: its public name and plain
  // parameters (arrays nested inside items are left out).
  APMEditEvent editEvent() const;
  // An internal event from an edited one: the internal name, the origin from
  // "_o" ("app" when it is no string), no previous timestamp.
  static std::optional<APMEvent> eventFromEditEvent(const APMEditEvent& event);

  // The wire form: name, timestamps in whole milliseconds (truncated; the
  // previous one only when above zero) and the parameters, items as nested
  // parameters.
  APMPBEvent protoEvent() const;
  // An event read back from its wire form, items included; nothing when it
  // has no text origin "_o" or its origin or name is refused.
  static std::optional<APMEvent> initWithEventProto(const APMPBEvent& proto);

  bool operator==(const APMEvent&) const = default;

 private:
  APMEvent() = default;

  std::string origin_;
  std::string name_;
  double timestamp_ = 0;
  double previousTimestamp_ = 0;
  APMParameters parameters_;
};

// The older class name of the event; it adds nothing.
class ZIDIEvent : public APMEvent {
 public:
  explicit ZIDIEvent(APMEvent event) : APMEvent(std::move(event)) {}
};

// Tests of events.
// The name is "_err"; an empty name is logged and is no error event.
bool isErrorEvent(const APMEvent& event);
// "_assc", "_assr", or "_iap" whose "subscription" is the integer 1.
bool isSubscriptionEvent(const APMEvent& event);
// The items of all the event's array parameters; 0 for no event.
std::int64_t arrayParameterItemCount(const APMEvent* event);

}  // namespace measurement
