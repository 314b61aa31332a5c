/*
 * Turns experiment messages from the wire into checked values and back. A snapshot belongs to one
 * named SDK and holds experiments by ID; an experiment holds flags by name. The factory functions
 * are strict: one bad flag refuses its experiment, and one bad experiment message refuses the
 * whole snapshot. Messages enter through initWithProtobuf, which ends in the plain factories, and
 * leave through proto(), which rebuilds them from the maps. Refusals are logged through the
 * manager's monitor and come back as nullopt or false.
 */
#include "measurement/config/APMESnapshot.h"

#include "measurement/config/APMEManager.h"

#include "measurement/wire/NANOFieldAccess.h"

#include <utility>

namespace measurement {

namespace {

// Tests presence, not value: a flag whose bool field is present and false is not empty.
bool hasAnyField(const APMPBFlag& flag) {
  for (std::int32_t field : {APMPBFlag::kName, APMPBFlag::kIntValue, APMPBFlag::kStringValue,
                             APMPBFlag::kDoubleValue, APMPBFlag::kBoolValue}) {
    if (apmProtoHasField(flag, field)) return true;
  }
  return false;
}

}  // namespace

// --- APMEExperiment ---

std::optional<APMEExperiment> APMEExperiment::initWithExperimentID(
    std::optional<std::int32_t> experimentID, const std::vector<APMPBFlag>& flags) {
  if (!experimentID) {
    APMEManager::monitor().logWithLevel(2, 870000, "Cannot create an experiment without ID");
    return std::nullopt;
  }
  APMEExperiment experiment(*experimentID);
  for (const APMPBFlag& flag : flags) {
    if (!experiment.addFlag(flag)) {
      APMEManager::monitor().logWithLevel(2, 870002,
                                          "Cannot create an experiment with invalid flags");
      return std::nullopt;
    }
  }
  return experiment;
}

std::optional<APMEExperiment> APMEExperiment::initWithProtobuf(const APMPBExperiment& proto) {
  std::optional<std::int32_t> experimentID;
  // Presence is tested so that an experiment sent with ID 0 stays distinct from one sent without
  // an ID, which is refused.
  if (apmProtoHasField(proto, APMPBExperiment::kExperimentId)) {
    experimentID = apmProtoGetInt32(proto, APMPBExperiment::kExperimentId);
  }
  return initWithExperimentID(experimentID,
                              apmProtoGetMessageArray<APMPBFlag>(proto, APMPBExperiment::kFlags));
}

std::vector<APMPBFlag> APMEExperiment::flags() const {
  std::vector<APMPBFlag> flags;
  flags.reserve(flagsByName_.size());
  for (const auto& [name, flag] : flagsByName_) flags.push_back(flag);
  return flags;
}

// A second flag of the same name replaces the first. A flag that has a value but no name passes
// the first check and is refused by the second.
bool APMEExperiment::addFlag(const APMPBFlag& flag) {
  if (!hasAnyField(flag)) {
    APMEManager::monitor().logWithLevel(2, 870004, "Cannot add empty flag into an experiment. ID",
                                        experimentID_);
    return false;
  }
  auto name = apmProtoGetString(flag, APMPBFlag::kName);
  if (!name || name->empty()) {
    APMEManager::monitor().logWithLevel(
        2, 870006, "Cannot add a flag without name into an experiment. ID", experimentID_);
    return false;
  }
  flagsByName_.insert_or_assign(std::move(*name), flag);
  return true;
}

std::optional<APMPBFlag> APMEExperiment::flagWithName(std::string_view name) const {
  if (name.empty()) {
    APMEManager::monitor().logWithLevel(2, 870007, "Cannot retrieve a flag without a flag name");
    return std::nullopt;
  }
  auto it = flagsByName_.find(name);
  if (it == flagsByName_.end()) return std::nullopt;
  return it->second;
}

APMPBExperiment APMEExperiment::proto() const {
  APMPBExperiment proto;
  apmProtoSetInt32(proto, APMPBExperiment::kExperimentId, experimentID_);
  for (const auto& [name, flag] : flagsByName_)
    apmProtoAddMessage(proto, APMPBExperiment::kFlags, flag);
  return proto;
}

// --- APMESnapshot ---

std::optional<APMESnapshot> APMESnapshot::initWithSDKName(
    std::string_view SDKName, const std::vector<APMEExperiment>& experiments) {
  if (SDKName.empty()) {
    APMEManager::monitor().logWithLevel(2, 840000,
                                        "Cannot create snapshot with an invalid SDK name");
    return std::nullopt;
  }
  APMESnapshot snapshot{std::string(SDKName)};
  for (const APMEExperiment& experiment : experiments) {
    // Two experiments with one ID are not merged: the later one replaces the earlier with all its
    // flags.
    snapshot.experimentsByExperimentID_.insert_or_assign(experiment.experimentID(), experiment);
  }
  return snapshot;
}

std::optional<APMESnapshot> APMESnapshot::initWithProtobuf(const APMPBSnapshot& proto) {
  const auto name = apmProtoGetString(proto, APMPBSnapshot::kName);
  if (!name || name->empty()) {
    APMEManager::monitor().logWithLevel(2, 840000,
                                        "Cannot create snapshot with an invalid SDK name");
    return std::nullopt;
  }
  std::vector<APMEExperiment> experiments;
  for (const APMPBExperiment& message :
       apmProtoGetMessageArray<APMPBExperiment>(proto, APMPBSnapshot::kExperiments)) {
    auto experiment = APMEExperiment::initWithProtobuf(message);
    if (!experiment) {
      APMEManager::monitor().logWithLevel(2, 840002,
                                          "Cannot create snapshot with an invalid experiment");
      return std::nullopt;
    }
    experiments.push_back(std::move(*experiment));
  }
  return initWithSDKName(*name, experiments);
}

std::vector<APMEExperiment> APMESnapshot::experiments() const {
  std::vector<APMEExperiment> experiments;
  experiments.reserve(experimentsByExperimentID_.size());
  for (const auto& [id, experiment] : experimentsByExperimentID_) experiments.push_back(experiment);
  return experiments;
}

// Several experiments may hold the same flag name; the first one in the map's order answers. The
// maps are searched directly, so an empty name finds nothing and is not logged, unlike in
// flagWithName.
std::optional<APMPBFlag> APMESnapshot::flagByName(std::string_view name) const {
  for (const auto& [id, experiment] : experimentsByExperimentID_) {
    auto it = experiment.flagsByName().find(name);
    if (it != experiment.flagsByName().end()) return it->second;
  }
  return std::nullopt;
}

bool APMESnapshot::addFlag(const APMPBFlag& flag, std::int32_t experimentID) {
  // try_emplace leaves an existing experiment untouched, and created tells whether this call put
  // it there. Only then may a refusal erase it, or the flags added earlier would be lost with it.
  auto [it, created] =
      experimentsByExperimentID_.try_emplace(experimentID, APMEExperiment(experimentID));
  if (!it->second.addFlag(flag)) {
    // A refused flag leaves no empty experiment behind.
    if (created) experimentsByExperimentID_.erase(it);
    APMEManager::monitor().logWithLevel(2, 840004, "Cannot add an invalid flag into a snapshot");
    return false;
  }
  return true;
}

bool APMESnapshot::addFlags(const std::vector<APMPBFlag>& flags, std::int32_t experimentID) {
  bool added = true;
  // addFlag stands left of && so that it runs even after a refusal: of three flags with a bad
  // second one, the first and third are stored and the result is false.
  for (const APMPBFlag& flag : flags) added = addFlag(flag, experimentID) && added;
  return added;
}

APMPBSnapshot APMESnapshot::proto() const {
  APMPBSnapshot proto;
  apmProtoSetString(proto, APMPBSnapshot::kName, SDKName_);
  for (const auto& [id, experiment] : experimentsByExperimentID_) {
    apmProtoAddMessage(proto, APMPBSnapshot::kExperiments, experiment.proto());
  }
  return proto;
}

}  // namespace measurement
