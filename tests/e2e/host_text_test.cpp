// The host's readable forms: the conflicting-process text of a completion
// event, XML/HTML entities, and the progress bar line.
#include <gtest/gtest.h>

#include <limits>

#include "details_text.h"
#include "progress_view.h"
#include "support/temp_dir.h"

namespace e2etest {
namespace {

using testing_support::u8;

// A list gives true and the names without their dash, outer spaces and entities; other details
// give false. A list without entries is still a list. In the row with x&#x41;&#66; hex 41 and
// decimal 66 become A and B, while the bare & in a&b stays.
TEST(HostText, ConflictingProcessListsBecomeNames) {
  struct Case {
    std::u16string details;
    bool isList;
    std::vector<std::u16string> names;
  } cases[] = {
      {u"<conflictingProcess>&lt;br&gt;- A&lt;br&gt;- B&lt;br&gt;</conflictingProcess>", true, {u"A", u"B"}},
      {u"<conflictingProcess>&lt;br&gt;</conflictingProcess>", true, {}},
      {u"<conflictingProcess>&lt;br&gt;- Tom &amp; Jerry.exe&lt;br&gt;</conflictingProcess>", true, {u"Tom & Jerry.exe"}},
      {u"<conflictingProcess>&lt;br&gt;- a&b&lt;br&gt;- x&#x41;&#66;&lt;br&gt;</conflictingProcess>", true,
       {u"a&b", u"xAB"}},
      {u"  <conflictingProcess>&lt;br&gt;- spaced  &lt;br&gt;</conflictingProcess>\n", true, {u"spaced"}},
      {u"<errorData><conflictingProcesses/></errorData>", false, {}},
      {u"", false, {}},
      {u"<conflictingProcess>", false, {}},
  };
  for (const Case& c : cases) {
    // The marker shows two rules: a list replaces the old contents rather than adding to them, and
    // details that are no list leave the vector alone.
    std::vector<std::u16string> names = {u"untouched"};
    EXPECT_EQ(c.isList, host::conflictingProcesses(c.details, names)) << u8(c.details);
    if (c.isList) EXPECT_EQ(c.names, names) << u8(c.details);
    else EXPECT_EQ(std::vector<std::u16string>{u"untouched"}, names);
  }
}

// Unknown or malformed entities stay as written. Well-formed numbers that name no usable
// character, zero and the surrogate D800, become U+FFFD.
TEST(HostText, EntitiesDecodeAndTheRestStays) {
  const struct {
    std::u16string in, out;
  } cases[] = {
      {u"&lt;b&gt; &amp; &quot;q&quot; &apos;a&apos;", u"<b> & \"q\" 'a'"},
      {u"&#233;&#xE9;&#x1F600;", u"\u00e9\u00e9\U0001F600"},
      {u"&unknown; & &; &#xZZ; &#0;", u"&unknown; & &; &#xZZ; \uFFFD"},
      {u"&#xD800;", u"\uFFFD"},
      {u"no entities", u"no entities"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, host::decodeEntities(c.in)) << u8(c.in);
}

TEST(HostText, ProgressBarFitsTheTerminalAndShowsTheFraction) {
  // Brackets and 10 marks take 12 columns, the percentage 5 and the count 5: 22, one less than 23.
  EXPECT_EQ("[----------]   0%  0/4", host::ProgressView::barLine(0.0f, 0, 4, 23));
  EXPECT_EQ("[#####-----]  50%  2/4", host::ProgressView::barLine(0.5f, 2, 4, 23));
  // A total of 0 drops the count, leaving 17 characters for a width of 18.
  EXPECT_EQ("[##########] 100%", host::ProgressView::barLine(1.0f, 0, 0, 18));
  // Odd values stay inside the bar.
  EXPECT_EQ("[----------]   0%", host::ProgressView::barLine(-3.0f, 0, 0, 18));
  EXPECT_EQ("[##########] 100%", host::ProgressView::barLine(7.0f, 0, 0, 18));
  // NaN compares false with every number, so limits tested by comparison alone can let it through;
  // it has to show as 0%.
  EXPECT_EQ("[----------]   0%", host::ProgressView::barLine(std::numeric_limits<float>::quiet_NaN(), 0, 0, 18));
  // A bar of 10 to 50 marks, one column short of the width.
  for (int columns : {30, 80, 200}) {
    // At 30 columns the text beside the marks takes 15, which leaves 14 marks; at 80 and 200 the
    // limit of 50 applies.
    const std::string line = host::ProgressView::barLine(0.37f, 37, 100, columns);
    EXPECT_LT(static_cast<int>(line.size()), columns) << line;
    EXPECT_NE(std::string::npos, line.find(" 37%  37/100")) << line;
  }
}

}  // namespace
}  // namespace e2etest
