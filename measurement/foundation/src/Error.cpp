/*
 * Builds errors of one fixed domain and reports failed checks through an optional out pointer. The
 * require functions all lead to apmRequireTrue, which returns the condition itself, so a caller
 * can test and record a failure in one expression.
 */
#include "measurement/foundation/Error.h"

#include "measurement/foundation/Constants.h"

namespace measurement {

namespace {
// Empty text becomes no value, so debugDescription leaves that part out instead of printing empty
// quotes.
std::optional<std::string> nonEmpty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}
}  // namespace

std::string Error::debugDescription() const {
  std::string text = "Error Domain=" + domain + " Code=" + std::to_string(code);
  if (description) text += " \"" + *description + "\"";
  if (monitorContext) text += " APMMonitorContext=" + *monitorContext;
  return text;
}

Error apmErrorWithCode(std::int64_t code, std::string_view description,
                       std::string_view monitorContext) {
  return Error{std::string(kAPMErrorDomain), code, nonEmpty(description), nonEmpty(monitorContext)};
}

void apmSetError(Error* out, std::int64_t code, std::string_view description) {
  // A null out means that the caller does not want the details, and no error is built then.
  if (out) *out = apmErrorWithCode(code, description);
}

void apmSetErrorWithContext(Error* out, std::int64_t code, std::string_view description,
                            std::string_view monitorContext) {
  if (out) *out = apmErrorWithCode(code, description, monitorContext);
}

bool apmRequireTrue(bool condition, Error* out, std::int64_t code, std::string_view description) {
  // A passing check leaves out as it was, with any earlier error, so judge by the result and not
  // by out.
  if (!condition) apmSetError(out, code, description);
  return condition;
}

bool apmRequirePointer(const void* pointer, Error* out, std::int64_t code,
                       std::string_view description) {
  return apmRequireTrue(pointer != nullptr, out, code, description);
}

bool apmRequireNonZero(std::uint64_t count, Error* out, std::int64_t code,
                       std::string_view description) {
  return apmRequireTrue(count != 0, out, code, description);
}

}  // namespace measurement
