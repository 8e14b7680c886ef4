/*
 * Answers questions about the running system and its user by combining platform calls with two
 * fixed tables. The version is found first; the name and the dotted string are then made from the
 * OSVersion the caller passes on. The locale takes a stored user setting first and falls back to
 * the language table. Nothing is cached, so each call asks the platform again.
 */
#include "utils/system_info.h"

#include "platform/platform.h"
#include "utils/wide_format.h"

// ---- Version ------------------------------------------------------------------

bool getOSVersion(OSVersion& out) {
  // Clears old values: direct numbers set no service pack, and a probe loop in which nothing fails
  // leaves its field at 0.
  out = OSVersion();
  // A system that tells its numbers gives them as they are: the probe below
  // stops at minor 8 and would call a kernel 6.18 "6.0".
  if (platform::osVersionNumbers(out.major, out.minor)) return true;
  // Found by comparisons, as VerifyVersionInfo answers, not by reading a
  // number: the first probe that fails tells the value below it.
  for (int major = 4; major <= 14; ++major) {
    if (!platform::osVersionAtLeast(major, 0, 0)) {
      out.major = major - 1;
      break;
    }
  }
  // Needs the major found above, as the pack loop needs both. For 6.1 pack 1, the probes 7.0.0,
  // 6.2.0 and 6.1.2 fail, giving 6, 1 and 1.
  for (int minor = 1; minor <= 9; ++minor) {
    if (!platform::osVersionAtLeast(out.major, minor, 0)) {
      out.minor = minor - 1;
      break;
    }
  }
  for (int pack = 1; pack <= 9; ++pack) {
    if (!platform::osVersionAtLeast(out.major, out.minor, pack)) {
      out.servicePack = pack - 1;
      break;
    }
  }
  return true;
}

std::u16string osNameForVersion(const OSVersion& v) {
  struct Row {
    int major, minor;
    const char16_t* name;
  };
  static const Row kNames[] = {
      {4, 0, u"Windows 95"},    {4, 10, u"Windows 98"},   {4, 90, u"Windows ME"}, {5, 0, u"Windows 2000"},
      {5, 1, u"Windows XP"},    {5, 2, u"Windows XP"},    {6, 0, u"Windows Vista"}, {6, 1, u"Windows 7"},
      {6, 2, u"Windows 8"},     {6, 3, u"Windows 8.1"},
  };
  for (const Row& row : kNames) {
    if (row.major == v.major && row.minor == v.minor) return row.name;
  }
  if (v.major == 10) return u"Windows 10";
  return u"UNKNOWN";
}

bool getOSName(const OSVersion& version, std::u16string& out) {
  // The name table knows only Windows; a system that names itself wins.
  std::u16string own;
  // When the platform supplies its own name, version is not looked at.
  out = platform::osProductName(own) ? own : osNameForVersion(version);
  return true;
}

bool getOSVersionString(const OSVersion& v, std::u16string& out) {
  // Three 32-bit numbers of at most 11 units each and two dots take 35 units, so nothing is cut.
  char16_t buffer[64];
  formatWide(buffer, 64, u"%d.%d.%d", v.major, v.minor, v.servicePack);
  out = buffer;
  return true;
}

bool getOSBuildNumber(std::u16string& out) {
  int build = 0;
  // On failure out keeps what the caller had in it.
  if (!platform::osBuildNumber(build)) return false;
  char16_t buffer[32];
  formatWide(buffer, 32, u"%d", build);
  out = buffer;
  return true;
}

int getOSBitness() { return platform::osBitness(); }

// ---- Locale -------------------------------------------------------------------

std::u16string getLanguagePreference() {
  return platform::readUserSetting(u"Software\\Corvane\\Lorvic", u"FennickLangPref");
}

std::u16string localeCodeForLanguages(uint16_t uiLanguage, uint16_t userLanguage) {
  // A language identifier holds the primary language in its low ten bits and the sub-language
  // above them. With UI 0x0409 and user 0x0809 both primaries are 0x09, so the user's sub-language
  // 2 gives en_GB; with user 0x0407 they differ, and the UI's 1 gives en_US.
  const int primary = uiLanguage & 0x3FF;
  // The user's sub-language counts only when both name the same language.
  const int sub = primary == (userLanguage & 0x3FF) ? userLanguage >> 10 : uiLanguage >> 10;
  switch (primary) {
    case 0x01: return (sub >= 5 && sub <= 7) ? u"fr_MA" : u"en_AE";
    case 0x02: return u"bg_BG";
    case 0x04: return (sub == 2 || sub == 4) ? u"zh_CN" : u"zh_TW";
    case 0x05: return u"cs_CZ";
    case 0x06: return u"da_DK";
    case 0x07: return u"de_DE";
    case 0x08: return u"el_GR";
    case 0x09: return sub == 2 ? u"en_GB" : u"en_US";
    case 0x0A: return sub == 2 ? u"es_MX" : u"es_ES";
    case 0x0B: return u"fi_FI";
    case 0x0C: return sub == 3 ? u"fr_CA" : u"fr_FR";
    case 0x0D: return u"en_IL";
    case 0x0E: return u"hu_HU";
    case 0x10: return u"it_IT";
    case 0x11: return u"ja_JP";
    case 0x12: return u"ko_KR";
    case 0x13: return u"nl_NL";
    case 0x14: return u"nb_NO";
    case 0x15: return u"pl_PL";
    case 0x16: return u"pt_BR";
    case 0x18: return u"ro_RO";
    case 0x19: return u"ru_RU";
    case 0x1A: return u"hr_HR";
    case 0x1B: return u"sk_SK";
    case 0x1D: return u"sv_SE";
    case 0x1F: return u"tr_TR";
    case 0x22: return u"uk_UA";
    case 0x24: return u"sl_SI";
    case 0x25: return u"et_EE";
    case 0x26: return u"lv_LV";
    case 0x27: return u"lt_LT";
    default: return u"en_US";
  }
}

bool getLocaleCode(std::u16string& out) {
  out = getLanguagePreference();
  // A stored preference is returned as it stands, without a check against the table's codes.
  if (!out.empty()) return true;
  out = localeCodeForLanguages(platform::userUILanguage(), platform::userDefaultLanguage());
  return true;
}
