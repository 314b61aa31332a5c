// Encoding and decoding a bundle of 1,000 events through the wire runtime,
// beside nanopb encoding and decoding the same data held in its own
// structures (the runtime's overhead is the ratio of the two).
#include <benchmark/benchmark.h>

#include <pb_decode.h>
#include <pb_encode.h>

#include <string>
#include <vector>

#include "measurement.pb.h"
#include "measurement/wire/MessageTypes.h"
#include "measurement/wire/NANOCodec.h"
#include "measurement/wire/NANOFieldAccess.h"

namespace {

using namespace measurement;

constexpr int kEvents = 1000;

// Forty names repeat: events 0, 40 and 80 are all event_0, so each name occurs 25 times in the
// 1,000 events.
std::string eventName(int i) { return "event_" + std::to_string(i % 40); }

// Each event: a name, a time and three parameters (string, integer, double).
NANOMessageBase runtimeBundle() {
  // The numbers passed to the setters are field slots, not tags. The values must match
  // plainBundle() field for field, because BM_NanopbDecode compares the two encodings before it
  // runs.
  NANOMessageBase bundle(pb::MeasurementBundle);
  apmProtoSetInt32(bundle, 0, 1);
  apmProtoSetString(bundle, 8, "ios");
  apmProtoSetString(bundle, 14, "com.example.app");
  std::vector<NANOObject> events;
  for (int i = 0; i < kEvents; ++i) {
    NANOMessageBase event(pb::Event);
    std::vector<NANOObject> params;
    NANOMessageBase text(pb::EventParam);
    apmProtoSetString(text, 0, "item_name");
    apmProtoSetString(text, 1, "value number " + std::to_string(i));
    params.emplace_back(text);
    NANOMessageBase count(pb::EventParam);
    apmProtoSetString(count, 0, "count");
    apmProtoSetInt64(count, 2, i);
    params.emplace_back(count);
    NANOMessageBase price(pb::EventParam);
    apmProtoSetString(price, 0, "price");
    apmProtoSetDouble(price, 4, i * 0.25);
    params.emplace_back(price);
    apmProtoSetArray(event, 0, params);
    apmProtoSetString(event, 1, eventName(i));
    apmProtoSetInt64(event, 2, 1700000000000 + i);
    events.emplace_back(std::move(event));
  }
  apmProtoSetArray(bundle, 1, events);
  return bundle;
}

// The same bundle in nanopb's structures, with plain callbacks over them.
struct PlainParam {
  std::string name;
  measurement_EventParam fields = measurement_EventParam_init_zero;
  std::string text;
};
struct PlainEvent {
  std::string name;
  measurement_Event fields = measurement_Event_init_zero;
  std::vector<PlainParam> params;
};
struct PlainBundle {
  measurement_MeasurementBundle fields = measurement_MeasurementBundle_init_zero;
  std::string platform, appId;
  std::vector<PlainEvent> events;
};

// nanopb leaves the whole field to an encode callback, so the tag is written here before the
// length and bytes. It is called in sizing passes as well as writing ones, so it must produce the
// same output each time.
bool writeString(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  const auto* text = static_cast<const std::string*>(*arg);
  return pb_encode_tag_for_field(stream, field) &&
         pb_encode_string(stream, reinterpret_cast<const pb_byte_t*>(text->data()), text->size());
}

// Writes each element of a std::vector<Plain> as a submessage.
template <class Plain>
bool writeElements(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  for (const Plain& element : *static_cast<const std::vector<Plain>*>(*arg)) {
    // The tag is repeated for each element, and the descriptor comes from the field, so one
    // template serves events and parameters. On a writing stream pb_encode_submessage walks an
    // element once to learn its length and again to write it, running the nested callbacks in both
    // walks.
    if (!pb_encode_tag_for_field(stream, field) ||
        !pb_encode_submessage(stream, field->submsg_desc, &element.fields)) {
      return false;
    }
  }
  return true;
}

void hookString(pb_callback_t& callback, std::string& text) {
  callback.funcs.encode = writeString;
  callback.arg = &text;
}

// Hooks every callback; the vectors must not move afterwards.
void hookEncoders(PlainBundle& bundle) {
  hookString(bundle.fields.platform, bundle.platform);
  hookString(bundle.fields.app_id, bundle.appId);
  bundle.fields.events.funcs.encode = writeElements<PlainEvent>;
  bundle.fields.events.arg = &bundle.events;
  for (PlainEvent& event : bundle.events) {
    hookString(event.fields.name, event.name);
    event.fields.params.funcs.encode = writeElements<PlainParam>;
    event.fields.params.arg = &event.params;
    for (PlainParam& param : event.params) {
      hookString(param.fields.name, param.name);
      // Of the three parameters only item_name has text. Left unhooked, string_value has no encode
      // callback and nothing is written; a hooked empty string would still put out a tag and a
      // zero length, and the bytes would no longer match runtimeBundle().
      if (!param.text.empty()) hookString(param.fields.string_value, param.text);
    }
  }
}

PlainBundle plainBundle() {
  PlainBundle bundle;
  bundle.fields.has_protocol_version = true;
  bundle.fields.protocol_version = 1;
  bundle.platform = "ios";
  bundle.appId = "com.example.app";
  for (int i = 0; i < kEvents; ++i) {
    PlainEvent event;
    event.name = eventName(i);
    event.fields.has_timestamp_millis = true;
    event.fields.timestamp_millis = 1700000000000 + i;
    PlainParam text{"item_name", measurement_EventParam_init_zero, "value number " + std::to_string(i)};
    PlainParam count{"count", measurement_EventParam_init_zero, ""};
    // The has_ flag, not the value, makes nanopb write the field: event 0 has a count of 0 and
    // still carries it.
    count.fields.has_int_value = true;
    count.fields.int_value = i;
    PlainParam price{"price", measurement_EventParam_init_zero, ""};
    price.fields.has_double_value = true;
    price.fields.double_value = i * 0.25;
    event.params = {text, count, price};
    bundle.events.push_back(std::move(event));
  }
  // Hooking waits until the events are in place: push_back can reallocate the vector and move the
  // strings the callbacks would point to.
  hookEncoders(bundle);
  return bundle;
}

// Encodes twice: a sizing stream stores nothing and only counts bytes, then the buffer is
// allocated at exactly that size and filled. Both passes are part of the time BM_NanopbEncode
// measures.
std::vector<uint8_t> encodePlain(const PlainBundle& bundle) {
  pb_ostream_t sizing = PB_OSTREAM_SIZING;
  pb_encode(&sizing, measurement_MeasurementBundle_fields, &bundle.fields);
  std::vector<uint8_t> out(sizing.bytes_written);
  pb_ostream_t stream = pb_ostream_from_buffer(out.data(), out.size());
  pb_encode(&stream, measurement_MeasurementBundle_fields, &bundle.fields);
  return out;
}

// Plain decoding: strings into std::string, events and parameters into
// vectors of nanopb structures.
bool readString(pb_istream_t* stream, const pb_field_t*, void** arg) {
  auto* text = static_cast<std::string*>(*arg);
  // The callback gets a substream limited to this field, so bytes_left is the string's length, 9
  // for item_name. The string is resized first because pb_read fills existing storage.
  text->resize(stream->bytes_left);
  return pb_read(stream, reinterpret_cast<pb_byte_t*>(text->data()), text->size());
}

// Runs once for each occurrence of the repeated field and appends one element. The callbacks are
// set before pb_decode, which leaves them in place when it resets the other fields. Their
// addresses are needed only until it returns; a later append may move the element.
bool readParam(pb_istream_t* stream, const pb_field_t*, void** arg) {
  auto& params = *static_cast<std::vector<PlainParam>*>(*arg);
  PlainParam& param = params.emplace_back();
  param.fields.name.funcs.decode = readString;
  param.fields.name.arg = &param.name;
  param.fields.string_value.funcs.decode = readString;
  param.fields.string_value.arg = &param.text;
  return pb_decode(stream, measurement_EventParam_fields, &param.fields);
}

// Decoding the event calls readParam for each of its parameters, which appends to this event's own
// vector.
bool readEvent(pb_istream_t* stream, const pb_field_t*, void** arg) {
  auto& events = *static_cast<std::vector<PlainEvent>*>(*arg);
  PlainEvent& event = events.emplace_back();
  event.fields.name.funcs.decode = readString;
  event.fields.name.arg = &event.name;
  event.fields.params.funcs.decode = readParam;
  event.fields.params.arg = &event.params;
  return pb_decode(stream, measurement_Event_fields, &event.fields);
}

void BM_RuntimeEncode(benchmark::State& state) {
  NANOMessageBase bundle = runtimeBundle();
  for (auto _ : state) {
    auto bytes = apmProtoEncodeMessage(*bundle.messageInfo());
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_RuntimeEncode)->Unit(benchmark::kMicrosecond);

void BM_NanopbEncode(benchmark::State& state) {
  PlainBundle bundle = plainBundle();
  for (auto _ : state) {
    auto bytes = encodePlain(bundle);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_NanopbEncode)->Unit(benchmark::kMicrosecond);

void BM_RuntimeDecode(benchmark::State& state) {
  auto bytes = *apmProtoEncodeMessage(*runtimeBundle().messageInfo());
  for (auto _ : state) {
    auto info = apmProtoDecodeMessage(pb::MeasurementBundle, bytes);
    benchmark::DoNotOptimize(info);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_RuntimeDecode)->Unit(benchmark::kMicrosecond);

void BM_NanopbDecode(benchmark::State& state) {
  PlainBundle source = plainBundle();
  auto bytes = encodePlain(source);
  // Both decoders must read the same bytes for their times to be comparable. A change to the data
  // of just one builder ends here with an error instead of a misleading figure.
  if (bytes != *apmProtoEncodeMessage(*runtimeBundle().messageInfo())) {
    state.SkipWithError("the two bundles differ");
    return;
  }
  for (auto _ : state) {
    // Each pass needs a fresh bundle: readEvent appends, so a reused one would hold 2,000 events
    // after the second pass. Its construction and destruction are timed too.
    PlainBundle bundle;
    bundle.fields.platform.funcs.decode = readString;
    bundle.fields.platform.arg = &bundle.platform;
    bundle.fields.app_id.funcs.decode = readString;
    bundle.fields.app_id.arg = &bundle.appId;
    bundle.fields.events.funcs.decode = readEvent;
    bundle.fields.events.arg = &bundle.events;
    pb_istream_t stream = pb_istream_from_buffer(bytes.data(), bytes.size());
    bool ok = pb_decode(&stream, measurement_MeasurementBundle_fields, &bundle.fields);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(bundle);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_NanopbDecode)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
