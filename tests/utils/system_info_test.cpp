/*
 * Checks how version numbers become names and text, and how the language settings become a locale
 * code. The tables feed fixed numbers to the pure mapping functions, so they do not depend on the
 * machine. The other tests ask the running system and therefore check mostly shape, range and
 * agreement between functions. A stored language preference goes ahead of the system languages,
 * and the test that writes one removes it again.
 */
#include "utils/system_info.h"

#include <gtest/gtest.h>

#include "utils/string_utils.h"
#include "utils/utils_test_support.h"

namespace {

// A known major is not enough: 6.4 and 5.3 are UNKNOWN. Version 10 is looser, as 10.5 still gives
// Windows 10.
TEST(SystemInfo, NameTable) {
  struct Case {
    int major, minor;
    const char16_t* name;
  } cases[] = {
      {4, 0, u"Windows 95"},   {4, 10, u"Windows 98"},    {4, 90, u"Windows ME"}, {5, 0, u"Windows 2000"},
      {5, 1, u"Windows XP"},   {5, 2, u"Windows XP"},     {6, 0, u"Windows Vista"}, {6, 1, u"Windows 7"},
      {6, 2, u"Windows 8"},    {6, 3, u"Windows 8.1"},    {10, 0, u"Windows 10"}, {10, 5, u"Windows 10"},
      {6, 4, u"UNKNOWN"},      {7, 0, u"UNKNOWN"},        {0, 0, u"UNKNOWN"},     {5, 3, u"UNKNOWN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
    OSVersion v;
    v.major = c.major;
    v.minor = c.minor;
    EXPECT_EQ(osNameForVersion(v), c.name);
  }
}

// The UI language usually decides, but the user language can refine it: an en-US UI gives en_GB
// for an en-GB user, yet stays en_US for a German one. Variants without a code of their own go to
// a related one, such as fr-BE to fr_FR and pt-PT to pt_BR; Catalan and the neutral 0 end at
// en_US.
TEST(SystemInfo, LocaleTable) {
  struct Case {
    const char* name;
    uint16_t ui, user;
    const char16_t* code;
  } cases[] = {
      {"en-US ui, en-GB user", 0x0409, 0x0809, u"en_GB"},
      {"en-GB ui, de user", 0x0809, 0x0407, u"en_GB"},
      {"en-US ui, de user", 0x0409, 0x0407, u"en_US"},
      {"zh-TW ui, zh-CN user", 0x0404, 0x0804, u"zh_CN"},
      {"zh-SG", 0x1004, 0x1004, u"zh_CN"},
      {"zh-HK", 0x0C04, 0x0C04, u"zh_TW"},
      {"catalan", 0x0403, 0x0403, u"en_US"},
      {"ar-MA", 0x1801, 0x1801, u"fr_MA"},
      {"ar-DZ", 0x1401, 0x1401, u"fr_MA"},
      {"ar-SA", 0x0401, 0x0401, u"en_AE"},
      {"es-MX", 0x080A, 0x080A, u"es_MX"},
      {"es-ES", 0x0C0A, 0x0C0A, u"es_ES"},
      {"fr-CA", 0x0C0C, 0x0C0C, u"fr_CA"},
      {"fr-BE", 0x080C, 0x080C, u"fr_FR"},
      {"pt-PT", 0x0816, 0x0816, u"pt_BR"},
      {"hebrew", 0x040D, 0x040D, u"en_IL"},
      {"serbian", 0x081A, 0x081A, u"hr_HR"},
      {"lithuanian", 0x0427, 0x0427, u"lt_LT"},
      {"neutral", 0x0000, 0x0000, u"en_US"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(localeCodeForLanguages(c.ui, c.user), c.code);
  }
}

// Walks through a known value, an unknown one, an empty one and none. Each step overwrites the
// stored value of the step before, so their order matters.
TEST(SystemInfo, StoredPreferenceWinsOverTheSystemLanguage) {
  std::u16string code;
  utils_tests::storeLanguagePreference(u"de_DE");
  EXPECT_EQ(getLanguagePreference(), u"de_DE");
  ASSERT_TRUE(getLocaleCode(code));
  EXPECT_EQ(code, u"de_DE");

  utils_tests::storeLanguagePreference(u"klingon");
  ASSERT_TRUE(getLocaleCode(code));
  EXPECT_EQ(code, u"klingon") << "the stored text is passed on unchecked";

  // An empty value counts as no preference, and getLanguagePreference() returns the same empty
  // text for it as for a missing one.
  utils_tests::storeLanguagePreference(u"");
  EXPECT_EQ(getLanguagePreference(), u"");
  ASSERT_TRUE(getLocaleCode(code));
  // The language depends on the machine, so only the form is checked: five units with an
  // underscore at index 2, as in "en_US".
  EXPECT_EQ(code.size(), 5u) << "falls through to the table";
  EXPECT_EQ(code[2], u'_');

  // Removes the stored value so that later tests do not inherit it.
  utils_tests::storeLanguagePreference(nullptr);
  EXPECT_EQ(getLanguagePreference(), u"");
}

TEST(SystemInfo, VersionProbeAgreesWithItsText) {
  OSVersion v;
  // A value outside the accepted range, so the upper bound below fails if the call leaves the
  // field unwritten.
  v.major = 99;
  ASSERT_TRUE(getOSVersion(v));
  // The probe's range on Windows (3 to 13, minor 0 to 8); a POSIX kernel
  // gives its own numbers, whose minor may be larger.
  EXPECT_GE(v.major, 3);
  EXPECT_LE(v.major, 13);
  EXPECT_GE(v.minor, 0);
  std::u16string text, name, build;
  ASSERT_TRUE(getOSVersionString(v, text));
  // Rebuilds the text from the fields, so the check holds for whatever version is running.
  EXPECT_EQ(text, std::u16string(u"") + intToWString(v.major) + u"." + intToWString(v.minor) + u"." +
                      intToWString(v.servicePack));
  ASSERT_TRUE(getOSName(v, name));
  EXPECT_FALSE(name.empty());
  EXPECT_TRUE(getOSBuildNumber(build));
  EXPECT_FALSE(build.empty());
}

TEST(SystemInfo, BitnessOfThisSystem) {
  // Every machine that runs these tests is a 64-bit system, whether the
  // process is 64-bit (native, Wine) or a 32-bit build.
  EXPECT_EQ(getOSBitness(), 64);
}

TEST(SystemInfo, VersionStringFormat) {
  OSVersion v;
  v.major = 6;
  v.minor = 1;
  v.servicePack = 1;
  std::u16string text;
  ASSERT_TRUE(getOSVersionString(v, text));
  EXPECT_EQ(text, u"6.1.1");
  // Clears the minor and service pack set above; without the reset the text would be "10.1.1".
  v = OSVersion();
  v.major = 10;
  ASSERT_TRUE(getOSVersionString(v, text));
  EXPECT_EQ(text, u"10.0.0");
}

}  // namespace
