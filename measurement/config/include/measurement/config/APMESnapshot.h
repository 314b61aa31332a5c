#pragma once

#include "measurement/wire/APMPBMessages.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace measurement {

// The flags one experiment sets. Experiment 0 stands for flags launched to
// everyone rather than experimented with. A value: copies are independent,
// so a copy handed to another queue needs no lock.
class APMEExperiment {
 public:
  // Nothing (logged, 870000) without an ID; each flag goes through `addFlag`
  // and one that it refuses refuses the experiment (870002).
  static std::optional<APMEExperiment> initWithExperimentID(
      std::optional<std::int32_t> experimentID, const std::vector<APMPBFlag>& flags);
  static std::optional<APMEExperiment> initWithProtobuf(const APMPBExperiment& proto);

  std::int32_t experimentID() const { return experimentID_; }
  const std::map<std::string, APMPBFlag, std::less<>>& flagsByName() const { return flagsByName_; }
  // In name order.
  std::vector<APMPBFlag> flags() const;
  // Replaces a flag of the same name. A flag without any field (870004) or
  // without a name (870006) is refused and logged.
  bool addFlag(const APMPBFlag& flag);
  // Nothing for an empty name (logged, 870007) or an unknown one.
  std::optional<APMPBFlag> flagWithName(std::string_view name) const;
  APMPBExperiment proto() const;

 private:
  friend class APMESnapshot;
  explicit APMEExperiment(std::int32_t experimentID) : experimentID_(experimentID) {}

  std::int32_t experimentID_;
  std::map<std::string, APMPBFlag, std::less<>> flagsByName_;
};

// One client library's experiments as the server sent them, with when it
// was activated and whether its owner activates it itself. A value, like
// APMEExperiment.
class APMESnapshot {
 public:
  // Nothing (logged, 840000) for an empty SDK name. A later experiment of
  // the same ID replaces an earlier one.
  static std::optional<APMESnapshot> initWithSDKName(
      std::string_view SDKName, const std::vector<APMEExperiment>& experiments);
  // Nothing for a snapshot without a name (840000) or with an experiment
  // that cannot be made (840002).
  static std::optional<APMESnapshot> initWithProtobuf(const APMPBSnapshot& proto);

  const std::string& SDKName() const { return SDKName_; }
  const std::map<std::int32_t, APMEExperiment>& experimentsByExperimentID() const {
    return experimentsByExperimentID_;
  }
  // In ascending ID order.
  std::vector<APMEExperiment> experiments() const;
  // The first flag of that name among the experiments.
  std::optional<APMPBFlag> flagByName(std::string_view name) const;
  // Adds to the experiment of that ID, made when missing; a flag the
  // experiment refuses is logged (840004) and answers NO.
  bool addFlag(const APMPBFlag& flag, std::int32_t experimentID);
  bool addFlags(const std::vector<APMPBFlag>& flags, std::int32_t experimentID);
  APMPBSnapshot proto() const;

  bool manuallyActivated = false;
  // Seconds since 1970; 0 until activated or read back from storage.
  double timestamp = 0;

 private:
  explicit APMESnapshot(std::string SDKName) : SDKName_(std::move(SDKName)) {}

  std::string SDKName_;
  std::map<std::int32_t, APMEExperiment> experimentsByExperimentID_;
};

}  // namespace measurement
