/*
 * Tests how store purchases become measurement events. The first tests call the reporter's static
 * functions with receipt records and purchase facts made by small builders, so they need no queue
 * or store. The fixture then puts a fake store, a product cache and a reporter together: a
 * transaction goes in, a product the cache lacks is asked of the store, the facts are compared
 * with the receipt's records, and the event reaches the fixture's list. Reports finish on other
 * queues, so a test has to call settle() before it takes events or codes or looks at the records.
 */
#include "SessionsFixture.h"

#include "measurement/reporters/APMInAppPurchaseProductCache.h"
#include "measurement/reporters/APMInAppPurchaseTransactionReporter.h"
#include "measurement/reporters/APMProductsRequest.h"

#include "platform/dispatch/GlobalQueue.h"
#include "platform/storekit/FakeProductStore.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace measurement::testing {
namespace {

using platform::storekit::DiscountPaymentMode;
using platform::storekit::PaymentTransaction;
using platform::storekit::Product;
using platform::storekit::ProductDiscount;
using platform::storekit::TransactionState;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr double kDate = 1709634030;  // 2024-03-05T10:20:30Z
constexpr std::string_view kDateText = "2024-03-05T10:20:30Z";
constexpr std::string_view kMonthBefore = "2024-02-05T10:20:30Z";

// Builds a product without a discount. The price is text, as the reporter gets it, so a test can
// also pass text that is no number.
Product product(std::string identifier, std::optional<std::string> price,
                std::optional<std::string> currency = "EUR",
                std::optional<std::string> title = std::nullopt) {
  return {std::move(identifier), std::move(price), std::move(currency), std::move(title),
          std::nullopt};
}

const Product kCoins{"coins", "0.99", "EUR", "Coins", std::nullopt};
const Product kPro{"pro", "0.99", "EUR", "Pro", ProductDiscount{"0.49", DiscountPaymentMode::PayAsYouGo}};

// Builds one entry of the receipt. The table below uses type 0 for the non-consumable, 1 for
// consumables, 2 for the non-renewing subscription and 3 for the renewing ones.
APMInAppPurchaseItem record(std::string product, std::string transaction, std::string original,
                            std::string_view date, std::int64_t type, bool freeTrial = false,
                            bool introductoryOffer = false) {
  APMInAppPurchaseItem item;
  item.productID = std::move(product);
  item.transactionID = std::move(transaction);
  item.originalTransactionID = std::move(original);
  item.purchaseDateIA5String = std::string(date);
  item.purchaseType = type;
  item.freeTrial = freeTrial;
  item.introductoryOffer = introductoryOffer;
  return item;
}

// Builds what the store says about a purchase, as opposed to what the receipt says. The default
// date falls on the same second as kDateText, so the facts meet a record of that date unless a
// case moves one of them.
APMPurchaseFacts facts(Product product, std::string transaction, std::string original,
                       double date = kDate, std::int64_t quantity = 1) {
  return {std::move(product), quantity, std::move(transaction), std::move(original), date};
}

// "name(key=value,...)" without the product's own facts; a "_did" other
// than -1 shows as "#".
std::string summary(const std::optional<APMPurchaseEvent>& event) {
  if (!event) return "none";
  RawParameters shown;
  for (const auto& [name, value] : event->parameters) {
    if (name == "currency" || name == "product_id" || name == "product_name") continue;
    // The hash is hidden because the tables are about the kind of event; the tests that use the
    // fixture compare a full "_did". A "_did" of -1 would stay visible, and an event without one
    // shows none.
    shown.emplace(name, name == "_did" && textOf(value) != "-1" ? RawValue(std::string("#")) : value);
  }
  // With an empty origin the text begins with the colon that otherwise stands between origin and
  // name, as in "auto:_iap"; substr(1) drops it.
  return eventText("", event->name, shown).substr(1);
}

// Checks which event name and flags come out when the facts are held against the records. A
// purchase the receipt bears out gives "_iap", a renewal "_assc" after a free trial or "_assr"
// after a paid period, and one that is not confirmed gives "_iapx".
TEST(InAppPurchaseReporterTest, ClassificationAgainstTheReceipt) {
  struct Case {
    std::string name;
    std::vector<APMInAppPurchaseItem> records;
    APMPurchaseFacts facts;
    std::string event;
    // Set in one row, where it adds sandbox=1 to the unconfirmed event.
    bool sandbox = false;
  };
  // Prices are in millionths: with the introductory offer 0.49 becomes price=490000, while the
  // regular 0.99 stays as original_price=990000. The two renewal rows list their records in
  // opposite orders, newest first and oldest first, so the earlier period has to be found by its
  // date and not by its place in the list. Subscriptions also need one record on the purchase's
  // date: with none, with two, or with a date that does not parse, the result is "_iapx".
  const Case cases[] = {
      {"consumable", {record("coins", "1", "1", kDateText, 1)}, facts(kCoins, "1", "1"),
       "_iap(_did=#,price=990000,quantity=1,value=990000)"},
      {"consumable whose IDs differ", {record("coins", "2", "1", kDateText, 1)},
       facts(kCoins, "2", "1"), "_iap(price=990000,quantity=1,value=990000)"},
      {"non-consumable restored", {record("coins", "1", "1", kDateText, 0)},
       facts(kCoins, "2", "1"), "_iapx(price=990000,quantity=1,value=990000)"},
      {"no record", {record("pro", "1", "1", kDateText, 3)}, facts(kCoins, "1", "1"),
       "_iapx(price=990000,quantity=1,value=990000)"},
      {"no record, sandbox", {}, facts(kCoins, "1", "1"),
       "_iapx(price=990000,quantity=1,sandbox=1,value=990000)", true},
      {"free trial", {record("pro", "1", "1", kDateText, 3, true)}, facts(kPro, "1", "1"),
       "_iap(_did=#,free_trial=1,original_price=990000,price=0,price_is_discounted=1,quantity=1,"
       "subscription=1,value=0)"},
      {"free trial bought again", {record("pro", "2", "1", kDateText, 3, true)},
       facts(kPro, "2", "1"),
       "_iapx(_did=#,free_trial=1,original_price=990000,price=0,price_is_discounted=1,quantity=1,"
       "value=0)"},
      {"introductory offer", {record("pro", "1", "1", kDateText, 3, false, true)},
       facts(kPro, "1", "1"),
       "_iap(_did=#,original_price=990000,price=490000,price_is_discounted=1,quantity=1,"
       "subscription=1,value=490000)"},
      {"introductory free period",
       {record("pro", "1", "1", kDateText, 3, false, true)},
       facts(Product{"pro", "0.99", "EUR", "Pro", ProductDiscount{"0", DiscountPaymentMode::FreeTrial}},
             "1", "1"),
       "_iap(_did=#,original_price=990000,price=0,price_is_discounted=1,quantity=1,"
       "subscription=1,value=0)"},
      {"renewal after a free trial",
       {record("pro", "2", "1", kDateText, 3), record("pro", "1", "1", kMonthBefore, 3, true)},
       facts(kPro, "2", "1"), "_assc(_did=#,price=990000,quantity=1,value=990000)"},
      {"renewal after a paid period",
       {record("pro", "1", "1", kMonthBefore, 3), record("pro", "2", "1", kDateText, 3)},
       facts(kPro, "2", "1"), "_assr(_did=#,price=990000,quantity=1,value=990000)"},
      // The store's dates carry fractions, the receipt's do not.
      {"renewal at a fraction of a second",
       {record("pro", "1", "1", kMonthBefore, 3), record("pro", "2", "1", kDateText, 3)},
       facts(kPro, "2", "1", kDate + 0.75), "_assr(_did=#,price=990000,quantity=1,value=990000)"},
      {"two records on one date",
       {record("pro", "1", "1", kDateText, 3), record("pro", "2", "1", kDateText, 3)},
       facts(kPro, "2", "1"), "_iapx(price=990000,quantity=1,subscription=1,value=990000)"},
      {"subscription not on the receipt's dates", {record("pro", "1", "1", kMonthBefore, 3)},
       facts(kPro, "1", "1"), "_iapx(price=990000,quantity=1,subscription=1,value=990000)"},
      {"receipt date that does not parse", {record("pro", "1", "1", "yesterday", 3)},
       facts(kPro, "1", "1"), "_iapx(price=990000,quantity=1,subscription=1,value=990000)"},
      {"non-renewing", {record("coins", "1", "1", kDateText, 2)}, facts(kCoins, "1", "1"),
       "_iap(_did=#,price=990000,quantity=1,subscription=1,value=990000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(APMInAppPurchaseTransactionReporter::purchaseEvent(c.facts, c.records,
                                                                         c.sandbox)),
              c.event);
  }
}

// Checks the arithmetic on price and quantity, and that a purchase whose amounts cannot be stated
// gives no event at all instead of one with a wrong value.
TEST(InAppPurchaseReporterTest, Money) {
  // One matching record serves the whole table, so the classification stays at "_iap" and the rows
  // differ through their facts alone.
  const auto consumable = std::vector{record("coins", "1", "1", kDateText, 1)};
  auto priced = [](std::optional<std::string> price, std::optional<std::string> currency = "EUR") {
    return Product{"coins", std::move(price), std::move(currency), "Coins", std::nullopt};
  };
  struct Case {
    std::string name;
    APMPurchaseFacts facts;
    std::string event;
  };
  // The value is the price in millionths times the quantity: 990000 * 3 = 2970000. Digits past the
  // sixth decimal are cut and not rounded, so 0.9999999 gives 999999. The price 9223372036855 is
  // the first whole number whose millionths exceed the largest 64-bit integer,
  // 9223372036854775807; in the row after it the price fits, but its product with the quantity
  // does not.
  const Case cases[] = {
      {"one", facts(kCoins, "1", "1"), "_iap(_did=#,price=990000,quantity=1,value=990000)"},
      {"three", facts(kCoins, "1", "1", kDate, 3),
       "_iap(_did=#,price=990000,quantity=3,value=2970000)"},
      {"truncated", facts(priced("0.9999999"), "1", "1"),
       "_iap(_did=#,price=999999,quantity=1,value=999999)"},
      {"quantity 0", facts(kCoins, "1", "1", kDate, 0), "none"},
      {"negative quantity", facts(kCoins, "1", "1", kDate, -2), "none"},
      {"no currency", facts(priced("0.99", std::nullopt), "1", "1"), "none"},
      {"no price", facts(priced(std::nullopt), "1", "1"), "none"},
      {"price that is no number", facts(priced("0,99"), "1", "1"), "none"},
      {"price beyond 64 bits", facts(priced("9223372036855"), "1", "1"), "none"},
      {"value beyond 64 bits",
       facts(kCoins, "1", "1", kDate, std::numeric_limits<std::int64_t>::max()), "none"},
      {"no product", APMPurchaseFacts{std::nullopt, 1, "1", "1", kDate}, "none"},
      {"empty product ID", facts(product("", "0.99"), "1", "1"), "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(APMInAppPurchaseTransactionReporter::purchaseEvent(c.facts, consumable, false)),
              c.event);
  }
}

TEST(InAppPurchaseReporterTest, DeduplicationID) {
  using Reporter = APMInAppPurchaseTransactionReporter;
  // The low 64 bits of MD5("1000000001" "2000" "org.pellor.pro").
  EXPECT_EQ(Reporter::purchaseDeduplicationID("1000000001", 2000, "org.pellor.pro"),
            5632040349682539069);
  // The middle argument may be absent: the result is still a hash, though a different one. Without
  // a transaction ID or a product ID there is nothing to tell purchases apart, and the result is
  // -1.
  EXPECT_EQ(Reporter::purchaseDeduplicationID("1000000001", std::nullopt, "org.pellor.pro"),
            8214937911712205468);
  EXPECT_EQ(Reporter::purchaseDeduplicationID("", 2000, "org.pellor.pro"), -1);
  EXPECT_EQ(Reporter::purchaseDeduplicationID(std::nullopt, 2000, "org.pellor.pro"), -1);
  EXPECT_EQ(Reporter::purchaseDeduplicationID("1000000001", 2000, ""), -1);
}

TEST(InAppPurchaseReporterTest, IA5Dates) {
  // The fraction is dropped, so half a second past kDate still gives the text of kDate. Receipt
  // dates have whole seconds, and the comparison with them depends on this.
  EXPECT_EQ(APMInAppPurchaseTransactionReporter::ia5StringFromDate(kDate + 0.5), kDateText);
  EXPECT_EQ(APMInAppPurchaseTransactionReporter::ia5StringFromDate(std::nullopt), std::nullopt);
}

// A product store, a cache over it and a reporter on the global queue whose
// events are recorded, over a package whose receipt a test gives.
class InAppPurchaseReportingTest : public SessionsFixture {
 protected:
  // Replaces the reporter, so a test can call this again to go on with another receipt while the
  // cache keeps its products. Tests pick the sandbox case through the receipt's name.
  void makeReporter(const Bytes& receipt, std::string_view receiptName = "receipt") {
    APMInAppPurchaseTransactionReporter::Environment purchases;
    purchases.logInternalEvent = environment().logInternalEvent;
    purchases.bundle = makePackage("1.0", receipt, receiptName, !receipt.empty());
    purchases.productCache = cache;
    reporter = APMInAppPurchaseTransactionReporter::make(std::move(purchases));
  }

  // Waits until the store's answers and the reports they lead to are done.
  void settle() {
    // Work goes back and forth between the two queues: a report asks the cache, and the answer is
    // handled on the global queue. A single pass would wait just for what was queued at that
    // moment, so the passes are repeated to let that work queue more and have it run as well.
    for (int i = 0; i < 3; ++i) {
      cache->queue().sync([] {});
      platform::globalQueue().sync([] {});
    }
  }

  // Caches `products` through a request the store answers.
  void cacheProducts(const std::vector<Product>& products) {
    APMProductIdentifiers identifiers;
    for (const auto& product : products) {
      // The product stays in the store afterwards, and the request made here counts in
      // store.requests(). Tests that compare the requests list it first.
      store.setProduct(product);
      identifiers.insert(product.productIdentifier);
    }
    // The handler refers to this local promise from another queue, so the function must not return
    // before the answer has come.
    std::promise<void> answered;
    cache->requestProductsWithProductIdentifiers(
        identifiers, &platform::globalQueue(),
        [&](auto, auto, auto) { answered.set_value(); });
    answered.get_future().wait();
  }

  // Builds a transaction as the payment queue delivers it. It is its own original, so it stands
  // for a first purchase and not for a renewal or a restored one; the quantity is 1.
  static PaymentTransaction purchase(std::string product, std::string transaction,
                                     double date = kDate,
                                     TransactionState state = TransactionState::Purchased) {
    PaymentTransaction result;
    result.transactionState = state;
    result.transactionIdentifier = transaction;
    result.originalTransactionIdentifier = transaction;
    result.transactionDate = date;
    result.payment = {std::move(product), 1};
    return result;
  }

  // Builds the same kind of purchase for the reporter's other entry, which takes separate fields.
  // The purchase date is a quarter of a second past the whole second by default, so a record made
  // from it shows whether the fraction is dropped.
  static StoreTransaction fieldByField(std::string product, std::string transaction,
                                       double date = kDate + 0.25) {
    StoreTransaction result;
    result.productID = std::move(product);
    result.transactionID = transaction;
    result.originalTransactionID = transaction;
    result.productType = 1;
    result.paymentQuantity = 1;
    result.purchaseDate = date;
    result.originalPurchaseDate = kDate;
    return result;
  }

  // The receipt of consumable purchases: each a product and its
  // transaction.
  static Bytes receiptOf(const std::vector<std::pair<std::string, std::string>>& purchases) {
    Bytes bytes{0x31, 0x7F};
    for (const auto& [product, transaction] : purchases) {
      // The fields agree with what purchase() builds by default: the transaction is its own
      // original and the date is kDateText. A purchase() with the same product and transaction is
      // therefore confirmed by this receipt.
      bytes += receipt::recordStart() + receipt::utf8(receipt::kProductID, product) +
               receipt::utf8(receipt::kTransactionID, transaction) +
               receipt::utf8(receipt::kOriginalTransactionID, transaction) +
               receipt::ia5(receipt::kPurchaseDate, kDateText) +
               receipt::integer(receipt::kPurchaseType, {1});
    }
    return bytes;
  }

  std::vector<std::string> eventNames() {
    std::vector<std::string> names;
    // Taking the events empties the list, so a later call sees just what was reported since.
    for (const auto& event : takeEvents()) names.push_back(event.substr(0, event.find('(')));
    return names;
  }

  // The order of these members matters. The cache is built with the store's address, and members
  // are destroyed in reverse, so the fixture lets go of the reporter first and the store last.
  platform::storekit::FakeProductStore store;
  std::shared_ptr<APMInAppPurchaseProductCache> cache =
      APMInAppPurchaseProductCache::make({&store, {&clock, &console}});
  std::shared_ptr<APMInAppPurchaseTransactionReporter> reporter;
};

TEST_F(InAppPurchaseReportingTest, ABatchAsksOnceForTheMissingProducts) {
  cacheProducts({kCoins});
  makeReporter(receiptOf({{"coins", "1"}, {"gems", "2"}, {"pro", "3"}}));
  store.setProduct(product("gems", "1.99", "EUR", "Gems"));
  store.setProduct(kPro);
  // Two of the five must not lead to an event: the restored one and the one with an empty product
  // ID. Transaction 4 is not in the receipt either, so reporting it would show up as "_iapx".
  reporter->paymentQueueUpdatedFilteredTransactions(
      {purchase("coins", "1"), purchase("gems", "2"), purchase("pro", "3"),
       purchase("gems", "4", kDate, TransactionState::Restored), purchase("", "5")});
  settle();
  // The first request comes from cacheProducts(). The batch adds a single one for both missing
  // products and leaves out coins, which is cached, and the empty ID.
  EXPECT_EQ(store.requests(),
            (std::vector<std::set<std::string>>{{"coins"}, {"gems", "pro"}}));
  // The cached product's event comes first; the other two wait for the store's answer.
  EXPECT_THAT(takeEvents(),
              ElementsAre("auto:_iap(_did=1632094031505585355,currency=EUR,price=990000,"
                          "product_id=coins,product_name=Coins,quantity=1,value=990000)",
                          ::testing::StartsWith("auto:_iap(_did="),
                          ::testing::StartsWith("auto:_iap(_did=")));
  // The batch's records are dropped once it is reported.
  EXPECT_THAT(reporter->purchasedItems(), IsEmpty());

  // Everything cached: no request.
  reporter->paymentQueueUpdatedFilteredTransactions({purchase("pro", "3")});
  settle();
  EXPECT_EQ(store.requests().size(), 2u);
  // Transaction 3 was reported in the first batch and is reported again, so the reporter itself
  // does not hold back repeats. It is also confirmed again although the records were dropped,
  // which takes a fresh reading of the receipt.
  EXPECT_EQ(eventNames(), std::vector<std::string>{"auto:_iap"});
}

TEST_F(InAppPurchaseReportingTest, NoProductInformationReportsNothing) {
  makeReporter(receiptOf({{"coins", "1"}}));
  store.setError(platform::storekit::StoreError{"SKErrorDomain", 2, "offline"});
  reporter->paymentQueueUpdatedFilteredTransactions({purchase("coins", "1")});
  reporter->reportTransactionWithProductID(fieldByField("coins", "1"));
  settle();
  EXPECT_THAT(takeEvents(), IsEmpty());
  const auto codes = takeCodes();
  // The code comes once for the batch and once for the single transaction, so both ways in handle
  // a failed request.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 21027), 2);

  // Without an error the unknown product is still not reported.
  store.setError(std::nullopt);
  reporter->paymentQueueUpdatedFilteredTransactions({purchase("coins", "1")});
  settle();
  EXPECT_THAT(takeEvents(), IsEmpty());
  EXPECT_THAT(takeCodes(), Contains(40026));
  // An answer without an error that lacks the product is taken as final, and the cache remembers
  // the identifier as invalid.
  EXPECT_TRUE(cache->isInvalidProductIdentifier("coins"));
}

TEST_F(InAppPurchaseReportingTest, TheCacheKeepsAtMostAHundredEntries) {
  std::vector<Product> first;
  for (int i = 0; i < 60; ++i) first.push_back(product("old" + std::to_string(i), "1"));
  cacheProducts(first);
  EXPECT_EQ(cache->entryCount(), 60u);

  std::vector<Product> second;
  for (int i = 0; i < 40; ++i) second.push_back(product("new" + std::to_string(i), "1"));
  // Already cached at price "1". The answer has to replace that entry and must not count as a new
  // one: 60 + 41 would be 101 and pass the limit, while there are 100 different products.
  second.push_back(product("old0", "2"));
  cacheProducts(second);
  // 100 would still fit; the answer held 41 with one already known.
  EXPECT_EQ(cache->entryCount(), 100u);
  EXPECT_EQ(cache->cachedProductForProductIdentifier("old0")->price, "2");

  std::vector<Product> third;
  for (int i = 0; i < 41; ++i) third.push_back(product("last" + std::to_string(i), "1"));
  cacheProducts(third);
  // The 100 entries and 41 new ones would make 141. The cache ends with 41 and not with 100, so
  // the old entries go together instead of one by one until the rest fits.
  EXPECT_EQ(cache->entryCount(), 41u);
  EXPECT_FALSE(cache->cachedProductForProductIdentifier("old1"));
  EXPECT_TRUE(cache->cachedProductForProductIdentifier("last40"));
}

TEST_F(InAppPurchaseReportingTest, ProductsRequests) {
  // Sends one request, waits, and puts the whole answer into one string: products by identifier,
  // invalid identifiers after "!", then the error as domain and code.
  auto ask = [&](std::optional<APMProductIdentifiers> identifiers) {
    std::promise<std::string> answer;
    APMProductsRequest::requestProductsWithProductIdentifiers(
        identifiers.value_or(APMProductIdentifiers{}), &platform::globalQueue(),
        [&](std::optional<APMProducts> products, std::optional<APMProductIdentifiers> invalid,
            std::optional<Error> error) {
          // A handler called on the wrong queue changes the text, so each comparison below also
          // checks the queue.
          std::string text = platform::globalQueue().isCurrent() ? "" : "off queue ";
          if (products) {
            for (const auto& [identifier, product] : *products) text += identifier + " ";
          }
          if (invalid) {
            for (const auto& identifier : *invalid) text += "!" + identifier + " ";
          }
          if (error) text += error->domain + ":" + std::to_string(error->code);
          answer.set_value(text);
        },
        &store);
    return answer.get_future().get();
  };
  store.setProduct(kCoins);
  store.setProduct(product("", "1"));
  // The store does have a product with an empty identifier, yet the empty one appears neither
  // among the products nor among the invalid ones.
  EXPECT_EQ(ask(APMProductIdentifiers{"coins", "gems", ""}), "coins !gems ");
  store.setError(platform::storekit::StoreError{"SKErrorDomain", 2, "offline"});
  EXPECT_EQ(ask(APMProductIdentifiers{"coins"}), "SKErrorDomain:2");
  store.setCannotMakeRequests(true);
  // The store's own error is still set, but a store that cannot make requests is answered with the
  // component's error.
  EXPECT_EQ(ask(APMProductIdentifiers{"coins"}), "org.pellor.measurement:1");

  // No queue or no handler: not even a request.
  APMProductsRequest::requestProductsWithProductIdentifiers({"coins"}, nullptr,
                                                            [](auto, auto, auto) {}, &store);
  APMProductsRequest::requestProductsWithProductIdentifiers({"coins"}, &platform::globalQueue(),
                                                            nullptr, &store);
  // The three calls of ask() account for this count, the refused one included.
  EXPECT_EQ(store.requests().size(), 3u);
}

TEST_F(InAppPurchaseReportingTest, FieldByFieldTransactions) {
  // The receipt lacks the transaction: a record of its fields goes first.
  makeReporter(receiptOf({{"gems", "9"}}));
  store.setProduct(kCoins);
  reporter->reportTransactionWithProductID(fieldByField("coins", "1"));
  settle();
  EXPECT_THAT(takeEvents(), ElementsAre(::testing::StartsWith("auto:_iap(_did=1632094031505585355,")));
  // A single transaction leaves the records in place, unlike a batch. The added record has its
  // date cut to the whole second, which makes it equal to kDateText.
  const auto records = reporter->purchasedItems();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].transactionID, "1");
  EXPECT_EQ(records[0].purchaseDateIA5String, kDateText);
  EXPECT_EQ(records[0].purchaseType, 1);
  EXPECT_EQ(records[1].productID, "gems");

  // One the receipt holds is not added again; an empty product ID asks for
  // nothing.
  reporter->reportTransactionWithProductID(fieldByField("gems", "9"));
  reporter->reportTransactionWithProductID(fieldByField("", "3"));
  settle();
  // There were two records before. The receipt was read again and took the place of the list, so
  // the coins record added earlier is gone.
  EXPECT_EQ(reporter->purchasedItems().size(), 1u);
  EXPECT_EQ(eventNames(), std::vector<std::string>{});  // gems is not a product of the store
  EXPECT_THAT(takeCodes(), Contains(40027));
  EXPECT_EQ(store.requests(), (std::vector<std::set<std::string>>{{"coins"}, {"gems"}}));
}

// A receipt that cannot be read keeps what field-by-field transactions put
// in the list; a sandbox receipt marks what it does not confirm.
TEST_F(InAppPurchaseReportingTest, SandboxReceiptAndNoReceipt) {
  makeReporter(receiptOf({{"gems", "9"}}), "sandboxReceipt");
  // With coins cached the report needs no answer from the store. The receipt holds gems alone, so
  // the purchase is not confirmed.
  cacheProducts({kCoins});
  reporter->paymentQueueUpdatedFilteredTransactions({purchase("coins", "1")});
  settle();
  EXPECT_THAT(takeEvents(), ElementsAre(::testing::HasSubstr("_iapx(currency=EUR,price=990000,"
                                                             "product_id=coins,product_name=Coins,"
                                                             "quantity=1,sandbox=1,")));

  makeReporter({});
  reporter->reportTransactionWithProductID(fieldByField("coins", "1"));
  settle();
  reporter->reportTransactionWithProductID(fieldByField("coins", "2", kDate + 60));
  settle();
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"auto:_iap", "auto:_iap"}));
  // Both added records are still there: with no receipt to read, nothing replaces the list between
  // the two transactions, in contrast to the test before.
  EXPECT_EQ(reporter->purchasedItems().size(), 2u);
}

// Batches and single transactions on several threads at once, with the
// store's answers coming in between.
TEST_F(InAppPurchaseReportingTest, BatchesAndSingleTransactionsTogether) {
  cacheProducts({kCoins});
  makeReporter(receiptOf({{"coins", "1"}, {"pro", "2"}}));
  // Set after the caching, so the first reports of pro have to wait for the store while those of
  // coins go straight through.
  store.setProduct(kPro);
  constexpr int kRounds = 20;
  std::thread batches([&] {
    for (int i = 0; i < kRounds; ++i)
      reporter->paymentQueueUpdatedFilteredTransactions({purchase("coins", "1"), purchase("pro", "2")});
  });
  std::thread singles([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Each at a date of its own: two records of a date make it invalid.
      reporter->reportTransactionWithProductID(
          fieldByField(i % 2 ? "pro" : "coins", std::to_string(100 + i), kDate + 60 * (i + 1)));
    }
  });
  // Both threads must be done before settle(), which waits just for work that has already been
  // queued.
  batches.join();
  singles.join();
  settle();
  const auto names = eventNames();
  // The batches give two events a round and the single transactions one: 40 + 20 = 60.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(3 * kRounds));
  // The order depends on the threads and is not checked. A record lost to another report between
  // being listed and being used would show here, because its purchase would no longer be
  // confirmed.
  EXPECT_THAT(names, Not(Contains("auto:_iapx")));
}

}  // namespace
}  // namespace measurement::testing
