// The Unicode property tables generated from the Unicode Character Database.
#include <gtest/gtest.h>

#include "verb/text/unicode.h"

namespace u = rarare::unicode;

TEST(Unicode, Properties) {
  EXPECT_TRUE(u::is_alphabetic(U'a'));
  EXPECT_TRUE(u::is_alphabetic(U'λ'));
  EXPECT_TRUE(u::is_alphabetic(0x4E00));   // CJK ideograph, inside a First/Last range
  EXPECT_TRUE(u::is_alphabetic(0x0345));   // combining ypogegrammeni is Alphabetic
  EXPECT_FALSE(u::is_alphabetic(U'1'));
  EXPECT_TRUE(u::is_numeric(0x0663));      // Arabic-Indic three
  EXPECT_TRUE(u::is_numeric(0x2155));      // vulgar fraction one fifth
  EXPECT_FALSE(u::is_numeric(U'x'));
  EXPECT_TRUE(u::is_white_space(0x3000));
  EXPECT_TRUE(u::is_white_space(0x85));
  EXPECT_FALSE(u::is_white_space(0x200B));  // zero width space is not White_Space
}

TEST(Unicode, Categories) {
  EXPECT_EQ(u::category(U'A'), u::Category::Lu);
  EXPECT_EQ(u::category(U'a'), u::Category::Ll);
  EXPECT_EQ(u::category(0x0301), u::Category::Mn);
  EXPECT_EQ(u::category(U' '), u::Category::Zs);
  EXPECT_EQ(u::category(0xE000), u::Category::Co);
  EXPECT_EQ(u::category(0xD800), u::Category::Cs);
  EXPECT_EQ(u::category(0x0378), u::Category::Cn);  // unassigned
  EXPECT_EQ(u::category(0xAC01), u::Category::Lo);  // Hangul syllable, inside a range
  EXPECT_EQ(u::category_name(u::Category::Pd), "Pd");
}

TEST(Unicode, FullUpperCasing) {
  EXPECT_EQ(u::to_upper(U'a'), U"A");
  EXPECT_EQ(u::to_upper(U'ß'), U"SS");
  EXPECT_EQ(u::to_upper(0xFB03), U"FFI");
  EXPECT_EQ(u::to_upper(U'ı'), U"I");
  EXPECT_EQ(u::to_upper(U'1'), U"1");
  EXPECT_EQ(u::to_upper(std::u32string_view(U"straße")), U"STRASSE");
}
