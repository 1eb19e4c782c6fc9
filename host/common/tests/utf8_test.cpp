#include "common/utf8.h"

#include <gtest/gtest.h>

namespace kestrolin {
namespace {

TEST(Utf8, EachMaximalInvalidSubpartBecomesOneReplacement) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain ascii\n", "plain ascii\n"},
      {"\xC3\xA4\xE2\x80\x94\xF0\x9F\x98\x80", "\xC3\xA4\xE2\x80\x94\xF0\x9F\x98\x80"},
      // The Unicode Standard's example of maximal subparts.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"\xC0\xAF", R + R},                  // overlong lead bytes are never valid
      {"\xE0\x80\x80", R + R + R},          // E0 needs A0..BF next
      {"\xED\xA0\x80", R + R + R},          // surrogates
      {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
      {"\xF0\x9F\x98", R},                  // truncated at the end
      {"\xFF", R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    EXPECT_EQ(is_ascii(c.in), c.in == "plain ascii\n");
  }
  // A byte beyond ASCII at each place of a text longer than a word.
  const std::string ascii = "0123456789abcdefghij";
  EXPECT_TRUE(is_ascii(ascii));
  for (size_t at = 0; at < ascii.size(); ++at) {
    std::string text = ascii;
    text[at] = '\x80';
    EXPECT_FALSE(is_ascii(text)) << at;
  }
}

TEST(Utf8, TrimRemovesWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" \t\r\n\v\fx y\n", "x y"},
      {"\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000\u0085x", "x"},
      {"x\u3000", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},
      {"\ufeffx", "\ufeffx"},
      {"  ", ""},
      {"a \u00a0 b", "a \u00a0 b"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kestrolin
