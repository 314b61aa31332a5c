/*
 * Turns the exception now being handled into a name and a reason by rethrowing it and catching it
 * by type. Call it only while an exception is being handled: otherwise the rethrow ends the
 * program.
 */
#include "measurement/foundation/ExceptionContext.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace measurement {

namespace {

std::string demangled(const char* name) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                       &std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

}  // namespace

APMException currentExceptionContext() {
  try {
    throw;
  } catch (const std::exception& exception) {
    return APMException{demangled(typeid(exception).name()), exception.what(), {}};
  } catch (...) {
    std::type_info* type = abi::__cxa_current_exception_type();
    return APMException{type ? demangled(type->name()) : "unknown exception", "", {}};
  }
}

}  // namespace measurement
