#include "measurement/wire/NANOCodec.h"

#include <pb.h>
#include <pb_decode.h>
#include <pb_encode.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "WireTexts.h"
#include "measurement/wire/APMPBMessages.h"
#include "measurement/wire/WireLog.h"
#include "measurement/wire/WireMonitor.h"

namespace measurement {

namespace {

// A zeroed nanopb structure of one message, on the stack when it is small.
class NanopbStructure {
 public:
  explicit NanopbStructure(std::size_t size) {
    if (size <= sizeof(inline_)) {
      std::memset(inline_, 0, size);
      data_ = inline_;
    } else {
      // nanopb structures hold nothing aligned beyond 8 bytes.
      std::size_t words = (size + sizeof(uint64_t) - 1) / sizeof(uint64_t);
      heap_ = std::make_unique<uint64_t[]>(words);
      data_ = reinterpret_cast<unsigned char*>(heap_.get());
    }
  }
  NanopbStructure(const NanopbStructure&) = delete;
  NanopbStructure& operator=(const NanopbStructure&) = delete;

  unsigned char* data() { return data_; }

 private:
  alignas(std::max_align_t) unsigned char inline_[512];
  std::unique_ptr<uint64_t[]> heap_;
  unsigned char* data_ = nullptr;
};

bool isCallbackKind(int32_t kind) {
  return (kind & NANOKindRepeated) || (kind & (NANOKindString | NANOKindBytes));
}

// Width of the nanopb member of a single scalar of this kind.
std::size_t scalarWidth(int32_t kind) {
  if (kind & NANOKindBool) return 1;
  if (kind & (NANOKindInt64 | NANOKindUInt64 | NANOKindDouble)) return 8;
  return 4;
}

pb_callback_t* callbackAt(unsigned char* structure, const NANOFieldInfo& field) {
  return reinterpret_cast<pb_callback_t*>(structure + field.nanopbOffset);
}

bool hasFlagAt(const unsigned char* structure, const NANOFieldInfo& field) {
  bool has = false;
  std::memcpy(&has, structure + field.nanopbHasOffset, sizeof has);
  return has;
}

void setHasFlag(unsigned char* structure, const NANOFieldInfo& field) {
  const bool has = true;
  std::memcpy(structure + field.nanopbHasOffset, &has, sizeof has);
}

// ------------------------------------------------------------------ decode

// What the programs of one decode carry together, counted in their wire
// form.
struct ProgramCount {
  uint64_t entities = 0;
  uint64_t textBytes = 0;
};

// What the decode callbacks of one message (or of one single submessage
// within it) are handed: where to store, how deep the message sits, how
// deep its parts may sit, and what the decode's programs have taken so far.
struct DecodeFrame {
  NANOMessageInfo* info;
  int depth;
  int limit;
  ProgramCount* programs;
};

// The frames of one message and its single submessages; they must stay put
// while nanopb decodes, so they are never moved once handed out.
class DecodeFrames {
 public:
  DecodeFrame* add(NANOMessageInfo* info, int depth, int limit, ProgramCount* programs) {
    if (count_ < inline_.size()) {
      inline_[count_++] = {info, depth, limit, programs};
      return &inline_[count_ - 1];
    }
    overflow_.push_back(std::make_unique<DecodeFrame>(DecodeFrame{info, depth, limit, programs}));
    return overflow_.back().get();
  }

 private:
  std::array<DecodeFrame, 8> inline_{};
  std::size_t count_ = 0;
  std::vector<std::unique_ptr<DecodeFrame>> overflow_;
};

bool decodeInto(pb_istream_t* stream, NANOMessageInfo& info, int depth, int limit,
                ProgramCount& programs);

DecodeFrame& frameOf(void** arg) { return *static_cast<DecodeFrame*>(*arg); }

NANOSlot& slotOf(DecodeFrame& frame, const pb_field_t* field) {
  return frame.info->slot(frame.info->type().slotForTag(field->tag));
}

// Reads the rest of `stream` as one string or bytes value.
bool readString(pb_istream_t* stream, std::string& value) {
  std::size_t length = stream->bytes_left;
  if (length > kNANOMaxStringLength) {
    wireLogf(texts::kStringTooBig, length, static_cast<int>(kNANOMaxStringLength));
    return false;
  }
  value.assign(length, '\0');
  return pb_read(stream, reinterpret_cast<pb_byte_t*>(value.data()), length);
}

bool apmProtoDecodeStringField(pb_istream_t* stream, const pb_field_t* field, void** arg) try {
  NANOSlot& slot = slotOf(frameOf(arg), field);
  // The first occurrence of a single string wins; later ones are skipped.
  if (std::holds_alternative<std::string>(slot)) return pb_read(stream, nullptr, stream->bytes_left);
  std::string value;
  if (!readString(stream, value)) return false;
  slot = std::move(value);
  return true;
} catch (...) {
  return false;
}

bool apmProtoDecodeRepeatedString(pb_istream_t* stream, const pb_field_t* field, void** arg) try {
  auto& elements = std::get<std::vector<std::string>>(std::get<NANOArray>(slotOf(frameOf(arg), field)));
  std::string value;
  if (!readString(stream, value)) return false;
  elements.push_back(std::move(value));
  return true;
} catch (...) {
  return false;
}

// One value per call, whether the input carries the field packed or not.
bool apmProtoDecodeVarintField(pb_istream_t* stream, const pb_field_t* field, void** arg) try {
  auto& cells = std::get<std::vector<uint64_t>>(std::get<NANOArray>(slotOf(frameOf(arg), field)));
  uint64_t value = 0;
  if (!pb_decode_varint(stream, &value)) return false;
  cells.push_back(value);
  return true;
} catch (...) {
  return false;
}

bool decodeRepeatedElement(pb_istream_t* stream, const pb_field_t* field, void** arg) try {
  DecodeFrame& frame = frameOf(arg);
  int32_t slot = frame.info->type().slotForTag(field->tag);
  const NANOMessageType& elementType = *frame.info->type().fields[slot].messageType;
  // The element is built apart and stored only once it decoded completely.
  NANOMessageInfo element(elementType);
  if (!decodeInto(stream, element, frame.depth + 1, frame.limit, *frame.programs)) {
    const char* error = PB_GET_ERROR(stream);
    wireLogf(texts::kDecoderFailed, elementType.name, error ? error : texts::kNoDecoderError);
    wireLogf(texts::kDecoderRepeatedFailed, elementType.name, elementType.name);
    // The element's error is its own and has been written; the parent only
    // learns that its callback failed.
    stream->errmsg = nullptr;
    return false;
  }
  std::get<std::vector<NANOMessageInfo>>(std::get<NANOArray>(frame.info->slot(slot)))
      .push_back(std::move(element));
  return true;
} catch (...) {
  return false;
}

using DecodeCallback = bool (*)(pb_istream_t*, const pb_field_t*, void**);

DecodeCallback decodeCallbackFor(int32_t kind) {
  if (!(kind & NANOKindRepeated)) return apmProtoDecodeStringField;
  if (kind & NANOKindMessage) return decodeRepeatedElement;
  if (kind & (NANOKindString | NANOKindBytes)) return apmProtoDecodeRepeatedString;
  return apmProtoDecodeVarintField;
}

// Hooks the callbacks of `structure` to `info`, creating the message info of
// every single submessage and hooking its nested structure in turn.
void setDecoders(NANOMessageInfo& info, unsigned char* structure, int depth, int limit,
                 ProgramCount& programs, DecodeFrames& frames) {
  DecodeFrame* frame = frames.add(&info, depth, limit, &programs);
  const NANOMessageType& type = info.type();
  for (int32_t slot = 0; slot < type.fieldCount; ++slot) {
    const NANOFieldInfo& field = type.fields[slot];
    int32_t kind = type.kinds[slot];
    if (isCallbackKind(kind)) {
      pb_callback_t* callback = callbackAt(structure, field);
      callback->funcs.decode = decodeCallbackFor(kind);
      callback->arg = frame;
    } else if (kind & NANOKindMessage) {
      auto& submessage = info.slot(slot).emplace<NANOSubmessage>(NANOMessageInfo(*field.messageType));
      setDecoders(submessage.info(), structure + field.nanopbOffset, depth + 1, limit, programs,
                  frames);
    }
  }
}

// Moves the present scalars of `structure` into `info`; single submessages
// that were not in the input become absent again.
void storeDecodedScalars(const unsigned char* structure, NANOMessageInfo& info) {
  const NANOMessageType& type = info.type();
  for (int32_t slot = 0; slot < type.fieldCount; ++slot) {
    int32_t kind = type.kinds[slot];
    if (isCallbackKind(kind)) continue;
    const NANOFieldInfo& field = type.fields[slot];
    const unsigned char* member = structure + field.nanopbOffset;
    if (!hasFlagAt(structure, field)) {
      info.slot(slot) = std::monostate{};
    } else if (kind & NANOKindMessage) {
      storeDecodedScalars(member, std::get<NANOSubmessage>(info.slot(slot)).info());
    } else if (kind & NANOKindFloat) {
      float value;
      std::memcpy(&value, member, sizeof value);
      info.slot(slot) = value;
    } else if (kind & NANOKindDouble) {
      double value;
      std::memcpy(&value, member, sizeof value);
      info.slot(slot) = value;
    } else if (kind & NANOKindBool) {
      bool value;
      std::memcpy(&value, member, sizeof value);
      info.slot(slot) = uint64_t{value ? 1u : 0u};
    } else if (scalarWidth(kind) == 4) {
      uint32_t value;
      std::memcpy(&value, member, sizeof value);
      info.slot(slot) = uint64_t{value};
    } else {
      uint64_t value;
      std::memcpy(&value, member, sizeof value);
      info.slot(slot) = value;
    }
  }
}

// ------------------------------------------------------------- wire counts

// Reads the tag of the next field of a message of `type` that is counted
// before it is decoded, and its slot (-1 when the type has no such field).
// Fails, with the cause on the stream, where the count cannot read on: a
// tag that cannot be read, a zero tag, and a message, string or bytes field
// that is not length-delimited. nanopb would take the 4 or 8 bytes of such
// a field for a whole element, one the count does not see.
bool readCountedTag(pb_istream_t* stream, const NANOMessageType& type, pb_wire_type_t& wireType,
                    int32_t& slot) {
  uint32_t tag = 0;
  bool eof = false;
  if (!pb_decode_tag(stream, &wireType, &tag, &eof)) return false;
  if (tag == 0) PB_RETURN_ERROR(stream, texts::kZeroTag);
  slot = type.slotForTag(tag);
  const int32_t kind = slot >= 0 ? type.kinds[slot] : 0;
  if ((kind & (NANOKindMessage | NANOKindString | NANOKindBytes)) && wireType != PB_WT_STRING)
    PB_RETURN_ERROR(stream, texts::kWrongWireType);
  return true;
}

// Skips a field that is counted no further. A varint is read whole: nanopb
// skips one of any length, where a varint longer than 10 bytes is no value.
bool skipCountedField(pb_istream_t* stream, pb_wire_type_t wireType) {
  uint64_t value = 0;
  if (wireType == PB_WT_VARINT) return pb_decode_varint(stream, &value);
  return pb_skip_field(stream, wireType);
}

// ---------------------------------------------------------------- programs

// How a scan of a program ended: within the bounds, beyond one (which, and
// the figure where the scan stopped), or at input it cannot read (the cause
// is on the stream).
struct ProgramScan {
  enum class End { within, beyond, unreadable } end = End::within;
  NANOProgramRefusal refusal{};

  static ProgramScan unreadable() { return {End::unreadable, {}}; }
  static ProgramScan beyond(NANOProgramRefusal::Bound bound, uint64_t figure, uint64_t limit) {
    return {End::beyond, {bound, figure, limit}};
  }
};

// Counts the rest of `stream`, a message of `type`, into `count`; `level`
// is the message's entity level when it is a RuntimeEntity. Stops at the
// first entity, string or level beyond a bound: what lies after it is not
// read, so a program beyond its bounds is refused for them whatever it
// holds further on.
ProgramScan scanProgram(pb_istream_t* stream, const NANOMessageType& type, int level,
                        ProgramCount& count) {
  while (stream->bytes_left > 0) {
    pb_wire_type_t wireType;
    int32_t slot = -1;
    if (!readCountedTag(stream, type, wireType, slot)) return ProgramScan::unreadable();
    const int32_t kind = slot >= 0 ? type.kinds[slot] : 0;
    if (kind & NANOKindMessage) {
      const NANOMessageType& inner = *type.fields[slot].messageType;
      // An activity counts as an entity: an empty one costs as much.
      if ((&inner == &pb::RuntimeEntity || &inner == &pb::OgtActivity) &&
          ++count.entities > kNANOMaxProgramEntities)
        return ProgramScan::beyond(NANOProgramRefusal::Bound::entities, count.entities,
                                   kNANOMaxProgramEntities);
      // Entities under an entity are a level deeper; the others, in a
      // program, an activity or the activities, start at level 0.
      const int innerLevel = &type == &pb::RuntimeEntity ? level + 1 : 0;
      if (&inner == &pb::RuntimeEntity && innerLevel > kNANOMaxProgramDepth)
        return ProgramScan::beyond(NANOProgramRefusal::Bound::depth,
                                   static_cast<uint64_t>(innerLevel), kNANOMaxProgramDepth);
      pb_istream_t substream;
      if (!pb_make_string_substream(stream, &substream)) return ProgramScan::unreadable();
      const ProgramScan scan = scanProgram(&substream, inner, innerLevel, count);
      if (scan.end == ProgramScan::End::unreadable) stream->errmsg = substream.errmsg;
      if (scan.end != ProgramScan::End::within) return scan;
      if (!pb_close_string_substream(stream, &substream)) return ProgramScan::unreadable();
    } else if (kind & (NANOKindString | NANOKindBytes)) {
      uint32_t length = 0;
      if (!pb_decode_varint32(stream, &length)) return ProgramScan::unreadable();
      count.textBytes += length;
      if (count.textBytes > kNANOMaxProgramTextBytes)
        return ProgramScan::beyond(NANOProgramRefusal::Bound::textBytes, count.textBytes,
                                   kNANOMaxProgramTextBytes);
      if (!pb_read(stream, nullptr, length)) return ProgramScan::unreadable();
    } else if (!skipCountedField(stream, wireType)) {
      return ProgramScan::unreadable();
    }
  }
  return {};
}

// How the rest of `stream`, a program, stands against the bounds, with the
// programs of its decode, `decoded` so far: within them (and added to
// them), beyond one, or unreadable (the cause is then on `stream`). Counted
// on a copy of the stream, which reads the same bytes from the same place
// without moving the original.
ProgramScan countProgram(pb_istream_t& stream, ProgramCount& decoded) {
  pb_istream_t copy = stream;
  ProgramCount count = decoded;
  const ProgramScan scan = scanProgram(&copy, pb::Program, 0, count);
  if (scan.end == ProgramScan::End::unreadable) stream.errmsg = copy.errmsg;
  if (scan.end == ProgramScan::End::within) decoded = count;
  return scan;
}

const char* boundName(NANOProgramRefusal::Bound bound) {
  switch (bound) {
    case NANOProgramRefusal::Bound::entities:
      return texts::kRefusedEntities;
    case NANOProgramRefusal::Bound::textBytes:
      return texts::kRefusedTextBytes;
    case NANOProgramRefusal::Bound::depth:
      return texts::kRefusedDepth;
    case NANOProgramRefusal::Bound::unreadable:
      return texts::kRefusedUnreadable;
  }
  return texts::kRefusedEntities;
}

// The program that stands for one refused: a single entity without a type,
// which no runtime runs, naming the cause and carrying the figure.
void keepAsRefusedProgram(NANOMessageInfo& program, const NANOProgramRefusal& refusal) {
  program = NANOMessageInfo(pb::Program);
  auto& instructions = std::get<std::vector<NANOMessageInfo>>(
      std::get<NANOArray>(program.slot(APMPBProgram::kInstructions)));
  NANOMessageInfo& entity = instructions.emplace_back(pb::RuntimeEntity);
  entity.slot(APMPBRuntimeEntity::kFunctionName) = std::string(boundName(refusal.bound));
  entity.slot(APMPBRuntimeEntity::kNumberValue) = static_cast<double>(refusal.figure);
}

// ----------------------------------------------------------- configuration

// What a configuration carries, counted on the wire: its messages, each
// program one (what a program holds counts against the program bounds),
// and the bytes of its programs.
struct ConfigurationCount {
  uint64_t messages = 0;
  uint64_t programBytes = 0;
};

// Counts the rest of `stream`, a message of `type` at `depth`, into
// `count`: its messages, and the bytes of its programs, which are not
// followed. A program counts as a message: an empty one costs nothing
// against the program bounds, yet a decoded, stored and reloaded one takes
// memory as any message does. Answers false, with the cause on the stream,
// where it cannot read on; `count` then holds what it read before.
bool countConfiguration(pb_istream_t* stream, const NANOMessageType& type, int depth,
                        ConfigurationCount& count) {
  while (stream->bytes_left > 0) {
    const std::size_t before = stream->bytes_left;
    pb_wire_type_t wireType;
    int32_t slot = -1;
    if (!readCountedTag(stream, type, wireType, slot)) return false;
    const NANOMessageType* inner =
        slot >= 0 && (type.kinds[slot] & NANOKindMessage) ? type.fields[slot].messageType : nullptr;
    if (inner && inner != &pb::Program) {
      if (depth + 1 > kNANOMaxNestingDepth) PB_RETURN_ERROR(stream, texts::kNestingTooDeep);
      pb_istream_t substream;
      if (!pb_make_string_substream(stream, &substream)) return false;
      ++count.messages;
      if (!countConfiguration(&substream, *inner, depth + 1, count)) {
        stream->errmsg = substream.errmsg;
        return false;
      }
      if (!pb_close_string_substream(stream, &substream)) return false;
    } else {
      if (!skipCountedField(stream, wireType)) return false;
      if (inner) {
        ++count.messages;
        count.programBytes += before - stream->bytes_left;
      }
    }
  }
  return true;
}

// Whether a measurement configuration can be read and keeps to its bounds;
// when not, it is refused and the log says why. One beyond a bound before
// the count could read no further is refused for the bound, with the
// figures read so far: the monitor is told. Otherwise one that cannot be
// read is refused with the decoder's line: decoding it would build all
// that lies before the fault, bounded by nothing, only to fail there.
bool configurationWithinBounds(std::span<const uint8_t> bytes) {
  pb_istream_t stream = pb_istream_from_buffer(bytes.data(), bytes.size());
  ConfigurationCount count;
  const bool readable = countConfiguration(&stream, pb::MeasurementConfig, 1, count);
  auto refuse = [](uint64_t figure, const char* what, uint64_t limit) {
    char line[160];
    std::snprintf(line, sizeof line, texts::kConfigTooLarge, static_cast<unsigned long long>(figure),
                  what, static_cast<unsigned long long>(limit));
    wireMonitorLog({texts::kConfigTooLargeLevel, texts::kConfigTooLargeCode, line, {}});
    return false;
  };
  if (count.messages > kNANOMaxConfigMessages)
    return refuse(count.messages, texts::kConfigMessages, kNANOMaxConfigMessages);
  // The bytes the count went over (a submessage it could not read whole
  // among them), besides those of its programs.
  const uint64_t size = bytes.size() - stream.bytes_left - count.programBytes;
  if (size > kNANOMaxConfigBytes) return refuse(size, texts::kConfigBytes, kNANOMaxConfigBytes);
  if (!readable) {
    const char* error = PB_GET_ERROR(&stream);
    wireLogf(texts::kDecoderFailed, pb::MeasurementConfig.name, error ? error : texts::kNoDecoderError);
  }
  return readable;
}

// Decodes the rest of `stream` into the empty message info `info` with
// nanopb, at `depth`; its parts may lie down to `limit`.
bool decodeFields(pb_istream_t* stream, NANOMessageInfo& info, int depth, int limit,
                  ProgramCount& programs) {
  const NANOMessageType& type = info.type();
  NanopbStructure structure(type.nanopbSize);
  DecodeFrames frames;
  setDecoders(info, structure.data(), depth, limit, programs, frames);
  if (!pb_decode_ex(stream, type.nanopb, structure.data(), PB_DECODE_NOINIT)) return false;
  storeDecodedScalars(structure.data(), info);
  return true;
}

// Decodes the rest of `stream`, a program at `depth`, into `program`. It is
// counted before any of it is decoded: a served one may be megabytes of
// small messages, each a message info of its own once decoded. One beyond
// its bounds, or one that cannot be read, is kept as the program that
// stands for it, so that the message around it decodes on; at the top
// there is nothing around it, and one that cannot be read fails there.
bool decodeProgram(pb_istream_t* stream, NANOMessageInfo& program, int depth, int limit,
                   ProgramCount& programs) {
  const pb_istream_t start = *stream;
  const ProgramCount before = programs;
  const ProgramScan scan = countProgram(*stream, programs);
  NANOProgramRefusal refusal = scan.refusal;
  if (scan.end != ProgramScan::End::beyond) {
    // Its entities may nest to the interpreter's depth, below the
    // activities and an activity.
    if (scan.end == ProgramScan::End::within &&
        decodeFields(stream, program, depth, std::max(limit, depth + 3 + kNANOMaxProgramDepth), programs))
      return true;
    // Found by the count, before any of it was decoded, or by the decoder
    // alone (a scalar of another wire type, a value out of its range), within
    // the bounds: what it built is dropped.
    if (depth == 1) return false;
    const char* error = PB_GET_ERROR(stream);
    wireLogf(texts::kDecoderFailed, pb::Program.name, error ? error : texts::kNoDecoderError);
    refusal = {NANOProgramRefusal::Bound::unreadable, static_cast<uint64_t>(start.bytes_left), 0};
    programs = before;
  }
  // Skipped whole from where it began: a failed decode leaves the stream
  // inside one of its parts.
  *stream = start;
  if (!pb_read(stream, nullptr, stream->bytes_left)) return false;
  keepAsRefusedProgram(program, refusal);
  return true;
}

// Decodes the rest of `stream` into the empty message info `info`, at
// `depth`; its parts may lie down to `limit`.
bool decodeInto(pb_istream_t* stream, NANOMessageInfo& info, int depth, int limit,
                ProgramCount& programs) {
  if (depth > limit) {
    PB_SET_ERROR(stream, texts::kNestingTooDeep);
    return false;
  }
  if (&info.type() == &pb::Program) return decodeProgram(stream, info, depth, limit, programs);
  return decodeFields(stream, info, depth, limit, programs);
}

// ------------------------------------------------------------------ encode

bool apmProtoEncodeStringField(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) try {
  const auto* record = static_cast<const std::string*>(*arg);
  if (record == nullptr) return false;
  return pb_encode_tag_for_field(stream, field) &&
         pb_encode_string(stream, reinterpret_cast<const pb_byte_t*>(record->data()),
                          record->size());
} catch (...) {
  return false;
}

bool apmProtoEncodeRepeatedString(pb_ostream_t* stream, const pb_field_t* field,
                                  void* const* arg) try {
  const auto* array = static_cast<const NANOArray*>(*arg);
  if (array == nullptr) return false;
  for (const std::string& record : std::get<std::vector<std::string>>(*array)) {
    if (!pb_encode_tag_for_field(stream, field) ||
        !pb_encode_string(stream, reinterpret_cast<const pb_byte_t*>(record.data()),
                          record.size())) {
      return false;
    }
  }
  return true;
} catch (...) {
  return false;
}

// Written one tag per value; a negative int64 as the ten-byte varint of its
// two's complement.
bool apmProtoEncodeVarintField(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) try {
  const auto* array = static_cast<const NANOArray*>(*arg);
  if (array == nullptr) return false;
  for (uint64_t cell : std::get<std::vector<uint64_t>>(*array)) {
    if (!pb_encode_tag_for_field(stream, field) || !pb_encode_varint(stream, cell)) return false;
  }
  return true;
} catch (...) {
  return false;
}

bool fillEncoder(const NANOMessageInfo& info, unsigned char* structure);

bool encodeRepeatedElement(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) try {
  const auto* array = static_cast<const NANOArray*>(*arg);
  if (array == nullptr) return false;
  for (const NANOMessageInfo& element : std::get<std::vector<NANOMessageInfo>>(*array)) {
    const NANOMessageType& type = element.type();
    NanopbStructure structure(type.nanopbSize);
    if (!fillEncoder(element, structure.data()) || !pb_encode_tag_for_field(stream, field) ||
        !pb_encode_submessage(stream, type.nanopb, structure.data())) {
      return false;
    }
  }
  return true;
} catch (...) {
  return false;
}

using EncodeCallback = bool (*)(pb_ostream_t*, const pb_field_t*, void* const*);

EncodeCallback encodeCallbackFor(int32_t kind) {
  if (!(kind & NANOKindRepeated)) return apmProtoEncodeStringField;
  if (kind & NANOKindMessage) return encodeRepeatedElement;
  if (kind & (NANOKindString | NANOKindBytes)) return apmProtoEncodeRepeatedString;
  return apmProtoEncodeVarintField;
}

// Writes a present single scalar or submessage into its nanopb member.
bool fillStaticMember(int32_t kind, const NANOSlot& value, unsigned char* member) {
  if (kind & NANOKindMessage) {
    const auto* submessage = std::get_if<NANOSubmessage>(&value);
    return submessage != nullptr && fillEncoder(submessage->info(), member);
  }
  if (kind & NANOKindFloat) {
    const auto* cell = std::get_if<float>(&value);
    if (cell != nullptr) std::memcpy(member, cell, sizeof *cell);
    return cell != nullptr;
  }
  if (kind & NANOKindDouble) {
    const auto* cell = std::get_if<double>(&value);
    if (cell != nullptr) std::memcpy(member, cell, sizeof *cell);
    return cell != nullptr;
  }
  const auto* cell = std::get_if<uint64_t>(&value);
  if (cell == nullptr) return false;
  if (kind & NANOKindBool) {
    bool flag = (*cell & 0xFF) != 0;
    std::memcpy(member, &flag, sizeof flag);
  } else if (scalarWidth(kind) == 4) {
    auto low = static_cast<uint32_t>(*cell);
    std::memcpy(member, &low, sizeof low);
  } else {
    std::memcpy(member, cell, sizeof *cell);
  }
  return true;
}

// Copies the present scalars of `info` into the zeroed `structure`, hooks the
// encoders of present strings and non-empty repeated fields, and fills the
// nested structures of present single submessages.
bool fillEncoder(const NANOMessageInfo& info, unsigned char* structure) {
  const NANOMessageType& type = info.type();
  if (type.nanopb == nullptr || info.slots().empty()) return false;
  for (int32_t slot = 0; slot < type.fieldCount; ++slot) {
    const NANOFieldInfo& field = type.fields[slot];
    int32_t kind = type.kinds[slot];
    const NANOSlot& value = info.slot(slot);
    if (kind & NANOKindRepeated) {
      const auto* array = std::get_if<NANOArray>(&value);
      if (array == nullptr) {
        wireLogf(texts::kEncoderNotAllocated, type.name, field.name);
        return false;
      }
      bool empty = std::visit([](const auto& elements) { return elements.empty(); }, *array);
      if (!empty) {
        pb_callback_t* callback = callbackAt(structure, field);
        callback->funcs.encode = encodeCallbackFor(kind);
        callback->arg = const_cast<NANOArray*>(array);
      }
      continue;
    }
    if (std::holds_alternative<std::monostate>(value)) continue;
    if (kind & (NANOKindString | NANOKindBytes)) {
      const auto* record = std::get_if<std::string>(&value);
      if (record == nullptr) return false;
      pb_callback_t* callback = callbackAt(structure, field);
      callback->funcs.encode = apmProtoEncodeStringField;
      callback->arg = const_cast<std::string*>(record);
      continue;
    }
    if (!fillStaticMember(kind, value, structure + field.nanopbOffset)) return false;
    setHasFlag(structure, field);
  }
  return true;
}

// Encodes a filled structure into `out`: a sizing pass, then one buffer of
// exactly that size. Answers the length, or -1 (and no bytes) on failure.
// Only the writing pass decides success, so the callbacks run (and write
// their lines) twice also when encoding fails.
int32_t apmProtoEncodeToBuffer(const pb_msgdesc_t* descriptor, const void* structure,
                               std::vector<uint8_t>& out) {
  pb_ostream_t sizing = PB_OSTREAM_SIZING;
  (void)pb_encode(&sizing, descriptor, structure);
  if (sizing.bytes_written > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    return -1;
  }
  out.assign(sizing.bytes_written, 0);
  pb_ostream_t stream = pb_ostream_from_buffer(out.data(), out.size());
  if (!pb_encode(&stream, descriptor, structure)) {
    out.clear();
    return -1;
  }
  return static_cast<int32_t>(stream.bytes_written);
}

}  // namespace

std::string NANOProgramRefusal::description() const {
  const auto number = [](uint64_t value) { return std::to_string(value); };
  switch (bound) {
    case Bound::entities:
      return "more than " + number(limit) + " entities: " + number(figure);
    case Bound::textBytes:
      return "more than " + number(limit) + " bytes of text: " + number(figure);
    case Bound::depth:
      return "entities nested more than " + number(limit) + " levels deep";
    case Bound::unreadable:
      return "it cannot be read: " + number(figure) + " bytes";
  }
  return {};
}

std::optional<NANOProgramRefusal> apmProtoProgramRefusal(const NANOMessageInfo& program) {
  if (&program.type() != &pb::Program || program.slots().empty()) return std::nullopt;
  const auto* array = std::get_if<NANOArray>(&program.slot(APMPBProgram::kInstructions));
  const auto* instructions = array ? std::get_if<std::vector<NANOMessageInfo>>(array) : nullptr;
  if (!instructions || instructions->size() != 1) return std::nullopt;
  const NANOMessageInfo& entity = instructions->front();
  const auto* name = std::get_if<std::string>(&entity.slot(APMPBRuntimeEntity::kFunctionName));
  const auto* figure = std::get_if<double>(&entity.slot(APMPBRuntimeEntity::kNumberValue));
  if (!std::holds_alternative<std::monostate>(entity.slot(APMPBRuntimeEntity::kType)) || !name ||
      !figure || !(*figure >= 0 && *figure < 1e18))
    return std::nullopt;
  using Bound = NANOProgramRefusal::Bound;
  for (const auto bound : {Bound::entities, Bound::textBytes, Bound::depth, Bound::unreadable}) {
    if (*name != boundName(bound)) continue;
    const uint64_t limit = bound == Bound::entities    ? kNANOMaxProgramEntities
                           : bound == Bound::textBytes ? kNANOMaxProgramTextBytes
                           : bound == Bound::depth     ? kNANOMaxProgramDepth
                                                       : 0;
    const auto value = static_cast<uint64_t>(*figure);
    // A program that only looks like one refused is no refusal.
    if (value <= limit) return std::nullopt;
    return NANOProgramRefusal{bound, value, limit};
  }
  return std::nullopt;
}

std::optional<NANOMessageInfo> apmProtoDecodeMessage(const NANOMessageType& type,
                                                     std::span<const uint8_t> bytes) try {
  if (type.nanopb == nullptr) {
    wireLogf(texts::kDecoderCannotSetDecoders, type.name);
    return std::nullopt;
  }
  // A configuration is bounded before any of it is decoded.
  if (&type == &pb::MeasurementConfig && !configurationWithinBounds(bytes)) return std::nullopt;
  NANOMessageInfo info(type);
  pb_istream_t stream = pb_istream_from_buffer(bytes.data(), bytes.size());
  ProgramCount programs;
  if (!decodeInto(&stream, info, 1, kNANOMaxNestingDepth, programs)) {
    const char* error = PB_GET_ERROR(&stream);
    wireLogf(texts::kDecoderFailed, type.name, error ? error : texts::kNoDecoderError);
    return std::nullopt;
  }
  return info;
} catch (const std::bad_alloc&) {
  wireLogf(texts::kDecoderFailed, type.name, "out of memory");
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> apmProtoEncodeMessage(const NANOMessageInfo& info) try {
  NanopbStructure structure(info.type().nanopbSize);
  if (!fillEncoder(info, structure.data())) return std::nullopt;
  std::vector<uint8_t> out;
  if (apmProtoEncodeToBuffer(info.type().nanopb, structure.data(), out) < 0) return std::nullopt;
  return out;
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

}  // namespace measurement
