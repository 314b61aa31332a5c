/*
 * Checks the JSON decoding and encoding of the content records, and their storage in the
 * preferences. One base record exists twice, as the text of appJson() and as the struct of
 * appRecord(), and the two must be changed together: cases swap a piece of the text and compare
 * the result with the struct or with an expected error, which is a path to the element and a
 * reason. Later tests go from struct to text and back, and the last one puts a relaunch between
 * writing and reading.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ContextFixture.h"
#include "content/RemoteContent.h"

namespace shell {
namespace {

// `json` with the first `from` replaced by `to`.
std::string replaced(std::string json, const std::string& from, const std::string& to) {
  // A text that is not found is reported as a test failure, since the case would otherwise run on
  // the unchanged record. EXPECT and not ASSERT, because ASSERT returns without a value and so
  // needs a void function.
  const auto at = json.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) json.replace(at, from.size(), to);
  return json;
}

// A complete catalogue record as JSON, optionally with one member text
// replaced (the tests vary one member at a time).
std::string appJson(const std::string& from = {}, const std::string& to = {}) {
  // An empty `to` cuts the text out, so `from` must then include its comma, as in `"shouldShow":
  // true,`; without it the JSON would be malformed and the case would fail for another reason.
  const std::string json = R"({"appIdentifiers": ["org.pellor.calculator", "org.pellor.pro"],
    "appName": {"en": "Pellor", "de": "Potenzen"},
    "appURL": "pellor://", "appURLPro": "pellorpro://",
    "ratingURL": "https://store.example/rate/1", "ratingURLPro": "https://store.example/rate/2",
    "storeURL": "https://store.example/app/1", "storeURLPro": "https://store.example/app/2",
    "isMultiApp": false, "shouldShow": true, "calculationsUntilInterstitial": 5})";
  return from.empty() ? json : replaced(json, from, to);
}

AppMetaData appRecord() {
  AppMetaData app;
  app.appIdentifiers = {"org.pellor.calculator", "org.pellor.pro"};
  app.appName = {{"en", "Pellor"}, {"de", "Potenzen"}};
  app.appURL = "pellor://";
  app.appURLPro = "pellorpro://";
  app.ratingURL = "https://store.example/rate/1";
  app.ratingURLPro = "https://store.example/rate/2";
  app.storeURL = "https://store.example/app/1";
  app.storeURLPro = "https://store.example/app/2";
  app.isMultiApp = false;
  app.shouldShow = true;
  app.calculationsUntilInterstitial = 5;
  return app;
}

TEST(RemoteContentTest, CatalogueRecordDecodesByItsRules) {
  struct Case {
    const char* name;
    std::string json;
    std::optional<AppMetaData> expected;  // none: fails
    DecodeError error;
  };
  AppMetaData multiAbsent = appRecord();
  multiAbsent.isMultiApp.reset();
  AppMetaData countFromReal = appRecord();
  AppMetaData bigCount = appRecord();
  // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit integer, so
  // it cannot be negated as a literal.
  bigCount.calculationsUntilInterstitial = -9223372036854775807 - 1;
  // The count must be a whole number in the signed 64-bit range: 5.0 passes as 5, 5.5 fails,
  // -9223372036854775808 is the lowest value and passes, 9223372036854775808 is one above the
  // highest and fails. A boolean is not taken for a number, nor 1 for a boolean. `isMultiApp` may
  // be null or missing, `shouldShow` may not. With two faults the error names the earlier field: a
  // bad `shouldShow` is reported before a bad count.
  const Case cases[] = {
      {"full", appJson(), appRecord(), {}},
      {"isMultiApp null is absent", appJson(R"("isMultiApp": false)", R"("isMultiApp": null)"), multiAbsent, {}},
      {"isMultiApp missing is absent", appJson(R"("isMultiApp": false,)", ""), multiAbsent, {}},
      {"shouldShow missing", appJson(R"("shouldShow": true,)", ""), {}, {"shouldShow", "required key is missing"}},
      {"shouldShow null", appJson(R"("shouldShow": true)", R"("shouldShow": null)"), {},
       {"shouldShow", "required key is null"}},
      {"shouldShow as 1", appJson(R"("shouldShow": true)", R"("shouldShow": 1)"), {},
       {"shouldShow", "expected a boolean, found number"}},
      {"count as text", appJson(R"(: 5})", R"(: "5"})"), {},
       {"calculationsUntilInterstitial", "expected an integer, found string"}},
      {"count 5.5", appJson(R"(: 5})", R"(: 5.5})"), {},
       {"calculationsUntilInterstitial", "expected an integer in the signed 64-bit range"}},
      {"count 5.0", appJson(R"(: 5})", R"(: 5.0})"), countFromReal, {}},
      {"count true", appJson(R"(: 5})", R"(: true})"), {},
       {"calculationsUntilInterstitial", "expected an integer, found boolean"}},
      {"count 2^63", appJson(R"(: 5})", R"(: 9223372036854775808})"), {},
       {"calculationsUntilInterstitial", "expected an integer in the signed 64-bit range"}},
      {"count -2^63", appJson(R"(: 5})", R"(: -9223372036854775808})"), bigCount, {}},
      {"appName with a number", appJson(R"("de": "Potenzen")", R"("de": 7)"), {},
       {"appName.de", "expected a string, found number"}},
      {"identifier not text", appJson(R"("org.pellor.pro")", "null"), {},
       {"appIdentifiers[1]", "expected a string, found null"}},
      {"extra key ignored", appJson(R"("appURL":)", R"("comment": "x", "appURL":)"), appRecord(), {}},
      {"key in other case", appJson(R"("appURL":)", R"("appUrl":)"), {}, {"appURL", "required key is missing"}},
      {"keys are read in field order, not name order",
       replaced(appJson(R"(: 5})", R"(: "5"})"), R"("shouldShow": true)", R"("shouldShow": 0)"), {},
       {"shouldShow", "expected a boolean, found number"}},
      {"duplicate key: the last counts", appJson(R"("appURL": "pellor://")", R"("appURL": 1, "appURL": "pellor://")"),
       appRecord(), {}},
      {"not an object", "[1]", {}, {"", "expected an object, found array"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded<AppMetaData> decoded = decodeJson<AppMetaData>(c.json);
    if (c.expected) {
      ASSERT_TRUE(decoded.ok()) << decoded.error().description();
      EXPECT_EQ(decoded.value(), *c.expected);
    } else {
      ASSERT_FALSE(decoded.ok());
      EXPECT_EQ(decoded.error().description(), c.error.description());
    }
  }
}

TEST(RemoteContentTest, OneBadElementFailsTheWholeDocument) {
  const std::string ad = R"({"imageName": "promo", "linkingString": "https://x.example", "discountNumber": "30"})";
  // The second ad lacks both `linkingString` and `discountNumber`; the first of them is the one
  // reported. The index counts from 0, so spring[1] is the second ad.
  const auto ads = decodeJson<QuexAdsDocument>(R"({"spring": [)" + ad + "," + R"({"imageName": "b"}]})");
  ASSERT_FALSE(ads.ok());
  EXPECT_EQ(ads.error(), (DecodeError{"spring[1].linkingString", "required key is missing"}));

  const auto apps = decodeJson<AllAppMetaData>(R"({"apps": [)" + appJson() + "," +
                                               appJson(R"("shouldShow": true,)", "") + "]}");
  ASSERT_FALSE(apps.ok());
  EXPECT_EQ(apps.error().description(), "apps[1].shouldShow: required key is missing");

  const auto tutorials = decodeJson<VideoTutorialsDocument>(R"({"PLR": {"en": ["a", 2]}})");
  ASSERT_FALSE(tutorials.ok());
  EXPECT_EQ(tutorials.error().path, "PLR.en[1]");
}

TEST(RemoteContentTest, DocumentsOfEachKey) {
  const auto empty = decodeJson<AllAppMetaData>(R"({"apps": []})");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().apps.empty());

  const auto topLevelArray = decodeJson<QuexAdsDocument>("[]");
  ASSERT_FALSE(topLevelArray.ok());
  EXPECT_EQ(topLevelArray.error().description(), "expected an object, found array");

  // Text that does not parse has no element to point at, so the path is empty. The reason is
  // checked by its prefix, and the wording after it is left open.
  for (const char* malformed : {"", "{", "{\"apps\": [}", "\xff"}) {
    SCOPED_TRACE(malformed);
    const auto decoded = decodeJson<AllAppMetaData>(malformed);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().path, "");
    EXPECT_TRUE(decoded.error().reason.starts_with("malformed JSON: ")) << decoded.error().reason;
  }

  const auto offers = decodeJson<OffersDocument>(R"({"main": [{"buttonTexts": {"de": "Jetzt", "en": "Now"},
    "offerId": "o1"}], "none": []})");
  ASSERT_TRUE(offers.ok());
  // The texts are listed in another order than in the JSON and still compare equal. "none" stays
  // as a key with an empty list.
  EXPECT_EQ(offers.value(), (OffersDocument{{"main", {OfferData{{{"en", "Now"}, {"de", "Jetzt"}}, "o1"}}}, {"none", {}}}));

  const auto ump = decodeJson<UmpReferenceData>(
      R"({"purposeConsents": "a", "purposeLegitimateInterests": "b", "vendorConsents": "c",
          "vendorLegitimateInterests": "d"})");
  ASSERT_TRUE(ump.ok());
  // The first field is the optional `isConsentOrPayActivated`: missing in the text, it decodes as
  // absent instead of failing.
  EXPECT_EQ(ump.value(), (UmpReferenceData{std::nullopt, "a", "b", "c", "d"}));
}

TEST(RemoteContentTest, EqualityIsFieldByField) {
  const AppMetaData base = decodeJson<AppMetaData>(appJson()).value();
  struct Case {
    const char* name;
    std::string json;
    bool equal;
  };
  // Object members have no order, a list has one: swapped names are equal, swapped identifiers are
  // not. An absent `isMultiApp` is a state of its own and differs from false.
  const Case cases[] = {
      {"name members in another order",
       appJson(R"({"en": "Pellor", "de": "Potenzen"})", R"({"de": "Potenzen", "en": "Pellor"})"), true},
      {"identifiers in another order",
       appJson(R"(["org.pellor.calculator", "org.pellor.pro"])", R"(["org.pellor.pro", "org.pellor.calculator"])"),
       false},
      {"isMultiApp absent against false", appJson(R"("isMultiApp": false,)", ""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeJson<AppMetaData>(c.json).value() == base, c.equal);
  }
}

TEST(RemoteContentTest, EncodingWritesKeysInFieldOrderAndLeavesOutAbsentFlags) {
  AppMetaData app = appRecord();
  // An absent flag is left out of the text, not written as null. Fields follow a fixed order,
  // while the names in `appName` come out sorted by key, "de" before "en", although the record
  // lists "en" first.
  app.isMultiApp.reset();
  EXPECT_EQ(encodeJson(app),
            R"({"appIdentifiers":["org.pellor.calculator","org.pellor.pro"],"appName":{"de":"Potenzen","en":"Pellor"},)"
            R"("appURL":"pellor://","appURLPro":"pellorpro://","ratingURL":"https://store.example/rate/1",)"
            R"("ratingURLPro":"https://store.example/rate/2","storeURL":"https://store.example/app/1",)"
            R"("storeURLPro":"https://store.example/app/2","shouldShow":true,"calculationsUntilInterstitial":5})");
  EXPECT_EQ(encodeJson(UmpReferenceData{true, "a", "b", "c", "d"}),
            R"({"isConsentOrPayActivated":true,"purposeConsents":"a","purposeLegitimateInterests":"b",)"
            R"("vendorConsents":"c","vendorLegitimateInterests":"d"})");
  EXPECT_EQ(encodeJson(AllAppMetaData{}), R"({"apps":[]})");

  // Pairs a record with `isMultiApp` false and one without it, so the round trip shows that the
  // two stay apart.
  const AllAppMetaData catalogue{{appRecord(), app}};
  EXPECT_EQ(decodeJson<AllAppMetaData>(encodeJson(catalogue)).value(), catalogue);
  const QuexAdsDocument ads{{"spring", {QuexAdData{"promo", "https://x.example", "30"}}}};
  EXPECT_EQ(decodeJson<QuexAdsDocument>(encodeJson(ads)).value(), ads);
  const VideoTutorialsDocument tutorials{{"PLR", {{"en", {"a", "b"}}, {"fr", {}}}}};
  EXPECT_EQ(decodeJson<VideoTutorialsDocument>(encodeJson(tutorials)).value(), tutorials);
}

TEST(RemoteContentTest, TextThatIsNotUtf8IsEncodedWithReplacements) {
  // The byte 0xFF cannot occur in UTF-8. Encoding puts U+FFFD, the bytes EF BF BD, in its place,
  // so the text that comes back is valid but no longer the original.
  QuexAdData ad{"bad\xff", "", ""};
  const auto decoded = decodeJson<QuexAdData>(encodeJson(ad));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.value().imageName, "bad\xEF\xBF\xBD");
}

class StoredContentTest : public ContextFixture {};

TEST_F(StoredContentTest, RecordsKeptInThePreferencesSurviveARelaunch) {
  // The default-made second record must come back too: empty texts and lists are present values,
  // not missing keys.
  const std::vector<AppMetaData> apps{appRecord(), AppMetaData{}};
  const OfferData offer{{{"en", "Now"}}, "o1"};
  ASSERT_TRUE(storeJson(defaults(), "apps", apps));
  ASSERT_TRUE(storeJson(defaults(), "offer", offer));
  // Stored without storeJson(), to have a value that is not a record at all.
  defaults().set("number", 5);

  relaunch();
  EXPECT_EQ(loadJson<std::vector<AppMetaData>>(defaults(), "apps"), apps);
  EXPECT_EQ(loadJson<OfferData>(defaults(), "offer"), offer);
  // A wrong shape reads as absent.
  EXPECT_EQ(loadJson<AppMetaData>(defaults(), "offer"), std::nullopt);
  // "apps" holds a list, so reading it as a single record fails even though its elements have the
  // right shape.
  EXPECT_EQ(loadJson<AppMetaData>(defaults(), "apps"), std::nullopt);
  EXPECT_EQ(loadJson<OfferData>(defaults(), "number"), std::nullopt);
  EXPECT_EQ(loadJson<OfferData>(defaults(), "missing"), std::nullopt);
}

}  // namespace
}  // namespace shell
