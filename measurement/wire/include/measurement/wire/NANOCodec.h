#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "measurement/wire/NANOMessageInfo.h"
#include "measurement/wire/NANOMessageType.h"

// Encoding and decoding of wire messages, one codec for every message type,
// driven by the type's table and nanopb's descriptor. Fields travel in
// ascending tag order; absent fields and empty repeated fields are not
// written; repeated integers are written one tag per value and read packed or
// not. Both functions run on the calling thread and keep no state.
namespace measurement {

// Longest string or bytes value, single or repeated element, that decodes.
inline constexpr std::size_t kNANOMaxStringLength = 1048576;
// Deepest nesting that decodes; the top-level message is level 1.
inline constexpr int kNANOMaxNestingDepth = 100;
// Most the event-editing programs (Program messages) of one decode may carry
// together: entities (RuntimeEntity messages, nested ones included, and
// activities) and bytes of text (their strings: command names, string
// literals, activity names). A configuration's program edits a few kinds of
// event: some hundreds of statements, tens of kilobytes; every program of up
// to 128 KiB whose activities are named fits.
inline constexpr uint64_t kNANOMaxProgramEntities = 32'768;
inline constexpr uint64_t kNANOMaxProgramTextBytes = 262'144;
// How deep a program's entities may nest: an instruction, or a statement
// of an activity, is level 0, its arguments level 1, and so on. The
// interpreter converts the same depth; program entities are not held to
// kNANOMaxNestingDepth.
inline constexpr int kNANOMaxProgramDepth = 256;
// Most a measurement configuration (MeasurementConfig) may carry, counted on
// the wire before any of it is decoded: messages (settings, event rules,
// audiences and their filters, data controls, consent entries, nested ones
// included, and each program as one; what a program holds counts against
// the program bounds above) and bytes besides its programs. A served
// configuration is kilobytes; each message decoded takes a few hundred
// bytes, and more while it is stored, so one at the bounds is decoded,
// stored and read back within some tens of MB.
inline constexpr uint64_t kNANOMaxConfigMessages = 65'536;
inline constexpr uint64_t kNANOMaxConfigBytes = 2'097'152;

// Why a program was refused where it lay on the wire, as the program that
// stands for it carries it: which bound it passed, the figure the count had
// reached where it stopped, and the bound; or that it cannot be read.
// Entities and text count with the programs decoded before it.
struct NANOProgramRefusal {
  // unreadable: not a bound, input the decoder cannot read; its figure is
  // the program's length in bytes and its limit 0.
  enum class Bound { entities, textBytes, depth, unreadable };
  Bound bound;
  // The count stops at the first entity, string or level beyond the bound:
  // for entities the bound plus one, for text the bytes up to the end of
  // that string, for depth the first level beyond.
  uint64_t figure;
  uint64_t limit;

  // "more than 32768 entities: 32769" and the like, for log lines.
  std::string description() const;
};

// The refusal that `program` (a Program message) stands for, or nothing for
// a program that was decoded as sent.
std::optional<NANOProgramRefusal> apmProtoProgramRefusal(const NANOMessageInfo& program);

// Decodes `bytes` as one message of `type`. Empty input is an empty message.
// The first occurrence of a single string field wins; unknown tags are
// skipped. Malformed input, a string over the limit or nesting over the limit
// writes its lines to the wire log and answers nothing; nothing of a failed
// decode is kept. A measurement configuration is counted before any of it
// is decoded: one beyond kNANOMaxConfigMessages or kNANOMaxConfigBytes (as
// far as it could be read) is not decoded, the cause goes to the monitor
// (29028) and nothing is answered; one the count cannot read (a message,
// string or bytes field that is not length-delimited included) is not
// decoded either, its line goes to the wire log. A program that would take
// the programs decoded so far beyond the program bounds, nests beyond
// kNANOMaxProgramDepth, or cannot be read, is counted where it lies, not
// decoded (or not kept, when only the decoder finds it unreadable): it
// decodes as a program no runtime runs (one entity without a type, carrying
// the cause, see apmProtoProgramRefusal), so that it is refused wherever it
// is loaded, also once re-encoded, stored and read back, and the rest of the
// message decodes as sent. A program that cannot be read and is the whole
// input fails the decode as any other unreadable message.
std::optional<NANOMessageInfo> apmProtoDecodeMessage(const NANOMessageType& type,
                                                     std::span<const uint8_t> bytes);

// Encodes `info`; an empty message answers empty bytes. Answers nothing when
// the message cannot be encoded (a repeated field without its array, a type
// without wire form, or more than 2 GiB of output).
std::optional<std::vector<uint8_t>> apmProtoEncodeMessage(const NANOMessageInfo& info);

}  // namespace measurement
