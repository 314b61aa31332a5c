/*
 * Asks a product store for products by identifier and turns its answer into one handler call. A
 * request object owns the handler and is itself held by the closure given to the store. Both a
 * refused start and a real answer end in didAnswer, which passes on either products and invalid
 * identifiers or an error.
 */
#include "measurement/reporters/APMProductsRequest.h"

#include "platform/dispatch/DispatchQueue.h"

#include <utility>
#include <variant>

namespace measurement {

namespace {
constexpr std::string_view kCannotCreateRequest = "Invalid product identifiers.";
}  // namespace

APMProductsRequest::APMProductsRequest(Token, APMProductsCompletionHandler handler)
    : handler_(std::move(handler)) {}

void APMProductsRequest::requestProductsWithProductIdentifiers(
    APMProductIdentifiers identifiers, platform::DispatchQueue* queue,
    APMProductsCompletionHandler handler, platform::storekit::ProductStore* store) {
  if (!queue || !handler) return;
  if (!store) store = &platform::storekit::ProductStore::defaultStore();
  auto request = std::make_shared<APMProductsRequest>(Token{}, std::move(handler));
  // The store's answer holds the request: that is what keeps it alive.
  const bool started = store->requestProducts(
      identifiers, *queue,
      [request](platform::storekit::ProductsAnswer answer) { request->didAnswer(std::move(answer)); });
  if (!started) {
    // A refusal is delivered through the caller's queue, as an answer would be, so the handler is
    // not called directly from this function.
    queue->async([request] {
      const Error error = apmErrorWithCode(kCannotCreateRequestCode, kCannotCreateRequest);
      request->didAnswer(
          platform::storekit::StoreError{error.domain, error.code, std::string(kCannotCreateRequest)});
    });
  }
}

void APMProductsRequest::didAnswer(platform::storekit::ProductsAnswer answer) {
  // Taking the handler out first means a second answer finds none and returns, and its captures
  // are released once it has run.
  APMProductsCompletionHandler handler = std::move(handler_);
  clearInstance();
  if (!handler) return;
  if (auto* error = std::get_if<platform::storekit::StoreError>(&answer)) {
    std::optional<std::string> description;
    if (!error->description.empty()) description = error->description;
    handler(std::nullopt, std::nullopt, Error(error->domain, error->code, std::move(description)));
    return;
  }
  auto& response = std::get<platform::storekit::ProductsResponse>(answer);
  APMProducts products;
  for (auto& product : response.products) {
    if (product.productIdentifier.empty()) continue;
    // The key is copied because the product itself is moved in the same call; a later product with
    // the same identifier replaces the earlier one.
    std::string identifier = product.productIdentifier;
    products.insert_or_assign(std::move(identifier), std::move(product));
  }
  APMProductIdentifiers invalid(response.invalidProductIdentifiers.begin(),
                                response.invalidProductIdentifiers.end());
  handler(std::move(products), std::move(invalid), std::nullopt);
}

void APMProductsRequest::clearInstance() { handler_ = nullptr; }

}  // namespace measurement
