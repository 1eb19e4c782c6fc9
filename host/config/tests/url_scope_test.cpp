/*
 * Tests the whole-text wildcard matcher and check_url against the "opener" global scope from
 * build_permission_grants. They cover which address forms pass, that control characters and blanks
 * refuse an address, the exact refusal text with and without a named program, and that deny
 * entries win over allow entries. Each case table is looped with its input streamed into the
 * failure message, so a failing row names itself.
 */
#include "config/url_scope.h"

#include <gtest/gtest.h>

#include "config/permissions.h"
#include "config/wildcard.h"

namespace kestrolin::config {
namespace {

TEST(Wildcard, MatchesWholeTexts) {
  // Each row is pattern, text and expected result. "*.txt" against "a.txt.bak" fails because the
  // match must cover the whole text, and "Main" against "main" shows that letter case counts.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"", "", true},
      {"*", "", true},
      {"a*", "a", true},
      {"a*c", "abc", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"main", "main", true},
      {"main", "mains", false},
      {"*.txt", "a.txt.bak", false},
      {"**", "x/y", true},
      {"Main", "main", false},
  };
  for (auto [pattern, text, expected] : cases) {
    EXPECT_EQ(wildcard_match(pattern, text), expected) << pattern << " ~ " << text;
  }
}

TEST(UrlScope, OpensWebMailAndPhoneAddressesOnly) {
  const ServiceScope scope = build_permission_grants().globalScopes.at("opener");
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a/b?c=d#e", true},
      {"http://example.com", true},
      {"http://", true},
      {"mailto:someone@example.com", true},
      {"tel:+441234567", true},
      {"HTTPS://example.com", false},
      {"Mailto:someone@example.com", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com", false},
      {"javascript:alert(1)", false},
      {" https://example.com", false},
      {"https:example.com", false},
      {"", false},
  };
  for (auto [url, allowed] : cases) {
    auto result = check_url(scope, url);
    EXPECT_EQ(result.ok(), allowed) << url;
    if (!allowed) {
      // A refusal without a program names only the address, with no " with " part.
      EXPECT_EQ(result.error(), std::string("Not allowed to open url ") + url);
    }
  }
}

// "*" would match a second address after a line feed, or text after a blank.
TEST(UrlScope, RefusesControlCharactersAndBlanksAnywhere) {
  const ServiceScope scope = build_permission_grants().globalScopes.at("opener");
  using namespace std::string_literals;
  // The "s" literals keep the embedded "\0", so check_url sees the zero byte.
  for (const std::string& url :
       {"http://x\nfile:///etc/passwd"s, "https://example.com/\0"s, "https://exa\tmple.com"s,
        "https://example.com/a b"s, "mailto:a@example.com\r\nBcc: b@example.com"s, "tel:+44\x7f"s,
        "https://example.com\x1f"s, "https://example.com/\x01"s}) {
    auto result = check_url(scope, url);
    ASSERT_FALSE(result.ok()) << url;
    EXPECT_EQ(result.error(), "Not allowed to open url " + url);
  }
  // "é" is encoded as bytes above 0x7F, which the control test lets through.
  EXPECT_TRUE(check_url(scope, "https://example.com/caf\u00e9").ok());
}

TEST(UrlScope, RefusalNamesTheProgramAndDenyEntriesWin) {
  ServiceScope scope = build_permission_grants().globalScopes.at("opener");
  auto refused = check_url(scope, "ftp://x", "firefox");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Not allowed to open url ftp://x with firefox");

  // A deny match refuses an address that the allow entries would otherwise pass.
  scope.deny = {"https://blocked.example/*"};
  EXPECT_FALSE(check_url(scope, "https://blocked.example/page").ok());
  EXPECT_TRUE(check_url(scope, "https://open.example/page").ok());
}

}  // namespace
}  // namespace kestrolin::config
