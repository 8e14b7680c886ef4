// The eight-units-a-step helpers against texts that end at the very edge of
// readable memory: the terminator is the last unit before an inaccessible
// page, or 1 to 20 units short of it, at even and at odd addresses. A step
// that read past the page would stop the process; every answer must be the
// one a unit-by-unit loop gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/guarded_page.h"
#include "utils/unit_scan.h"

namespace {

using testing_support::GuardedPage;

// Texts of every length up to 72 units, with a mark at some positions.
std::u16string textOf(size_t length, size_t variant) {
  std::u16string text;
  for (size_t i = 0; i < length; ++i) text += static_cast<char16_t>(u'a' + (i * 7 + variant) % 26);
  if (variant == 1 && length > 0) text[length - 1] = u'<';
  if (variant == 2 && length > 0) text[0] = u'\n';
  if (variant == 3 && length > 3) text[length / 2] = u'J';
  if (variant == 4) {
    for (char16_t& c : text) c = static_cast<char16_t>(0xD800 + (c & 0xFF));  // no ASCII at all
  }
  if (variant == 5) {
    // Units that are no mark but share a byte with one, or stand at the
    // edges of a byte's signed range: a look that takes them for a stop,
    // or a stop for one of them, shows here.
    static const char16_t kNear[] = {0x010A, 0x013C, 0x014A, 0x0100, 0x800A, 0x8000, 0xFF3C, 0x007F, 0x0080,
                                     0xFFFF, 0x4A00, 0x3C00, 0x0A00, 0xFF80, 0xFF0A, 0x7FFF, 0x003B, 0x004B};
    for (size_t i = 0; i < text.size(); ++i) text[i] = kNear[(i + length) % (sizeof kNear / sizeof kNear[0])];
  }
  return text;
}

bool anyMarked(std::u16string_view text) {
  for (char16_t c : text) {
    if (units::isMarked(c)) return true;
  }
  return false;
}

// Loads the reader must not do are past the terminator; every layout of a
// text against the page edge: lengths, gaps, both parities.
template <typename F>
void forEveryPlacement(F check) {
  GuardedPage page;
  ASSERT_TRUE(page.ready());
  for (size_t length = 0; length <= 72; ++length) {
    for (size_t variant = 0; variant < 6; ++variant) {
      const std::u16string text = textOf(length, variant);
      for (size_t gapBytes : testing_support::edgeGaps()) {
        SCOPED_TRACE("length " + std::to_string(length) + ", variant " + std::to_string(variant) + ", " +
                     std::to_string(gapBytes) + " bytes before the edge");
        const char16_t* placed = page.place(text, gapBytes);
        ASSERT_NE(placed, nullptr);
        check(text, placed);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

TEST(UnitScanAtPageEdge, LengthStopsAtTheTerminator) {
  forEveryPlacement([](const std::u16string& text, const char16_t* placed) {
    EXPECT_EQ(units::length(placed), text.size());
  });
}

TEST(UnitScanAtPageEdge, CopyUnmarkedCopiesWhatAUnitLoopDoes) {
  forEveryPlacement([](const std::u16string& text, const char16_t* placed) {
    // Rooms that the text fits with space to spare, exactly, or not at all.
    const size_t rooms[] = {text.size() + 64, text.size() + 1, text.size(), text.size() > 0 ? text.size() - 1 : 0,
                            text.size() / 2};
    for (size_t room : rooms) {
      SCOPED_TRACE("room " + std::to_string(room));
      std::u16string out(room + 16, u'#');
      const size_t n = units::copyUnmarked(&out[0], placed, room);
      const size_t expected = text.size() < room ? text.size() : room;
      // Nothing is written beyond the room.
      EXPECT_EQ(out.substr(room), std::u16string(16, u'#'));
      // A mark within the room is told, whatever else the text holds.
      if (anyMarked(text.substr(0, expected))) {
        EXPECT_EQ(n, units::kMarked);
        continue;
      }
      ASSERT_EQ(n, expected);
      EXPECT_EQ(out.substr(0, n), text.substr(0, n));
      // The copy is whole exactly when the terminator follows it.
      EXPECT_EQ(std::memcmp(placed + n, u"", 2) == 0, n == text.size());
    }
  });
}

// Strings that run from one readable page into the next, starting at every
// byte offset (both parities) before the boundary, with a mark or not, in
// rooms that end before, at and past the terminator.
TEST(UnitScanAcrossPages, CopyUnmarkedAgreesWithAUnitLoop) {
  std::vector<char> memory(4 * 4096);
  const uintptr_t start = reinterpret_cast<uintptr_t>(memory.data());
  char* boundary = reinterpret_cast<char*>((start + 4095) / 4096 * 4096 + 4096);
  for (size_t before = 0; before <= 80; ++before) {
    // Odd addresses only where the eight-unit steps serve (see edgeGaps).
    if (!units::kVectorSteps && before % 2 != 0) continue;
    for (size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 30, 31, 32, 33, 41, 47, 48, 63, 64, 65, 95, 96, 97}) {
      for (size_t variant = 0; variant < 6; ++variant) {
        const std::u16string text = textOf(length, variant);
        char16_t* placed = reinterpret_cast<char16_t*>(boundary - before);
        std::memcpy(placed, text.data(), 2 * text.size());
        std::memset(placed + text.size(), 0, 2);
        for (size_t room : {length + 8, length + 1, length, length / 2}) {
          SCOPED_TRACE(std::to_string(before) + " bytes before the boundary, length " + std::to_string(length) +
                       ", variant " + std::to_string(variant) + ", room " + std::to_string(room));
          std::u16string out(room + 16, u'#');
          const size_t n = units::copyUnmarked(&out[0], placed, room);
          const size_t expected = std::min(length, room);
          EXPECT_EQ(out.substr(room), std::u16string(16, u'#'));
          if (anyMarked(text.substr(0, expected))) {
            EXPECT_EQ(n, units::kMarked);
            continue;
          }
          ASSERT_EQ(n, expected);
          EXPECT_EQ(out.substr(0, n), text.substr(0, n));
        }
      }
    }
  }
}

// Both compares of a text with its kept copy: the careful one and the one
// that joins the blocks of one page.
TEST(UnitScanAtPageEdge, SameTextAgreesWithAUnitLoop) {
  forEveryPlacement([](const std::u16string& text, const char16_t* placed) {
    // The kept copy as the callers keep it: its terminator, then slack that
    // may hold what an older, longer copy left there.
    std::u16string same = text, shorter = text, longer = text + u"q", other = text, otherFirst = text;
    if (!shorter.empty()) shorter.pop_back();
    if (!other.empty()) other.back() = static_cast<char16_t>(other.back() ^ 1);
    if (!otherFirst.empty()) otherFirst.front() = static_cast<char16_t>(otherFirst.front() ^ 1);
    struct Known {
      const char* name;
      std::u16string* text;
      bool equal;
    } knowns[] = {{"same", &same, true},
                  {"one shorter", &shorter, text.empty()},
                  {"one longer", &longer, false},
                  {"last unit other", &other, text.empty()},
                  {"first unit other", &otherFirst, text.empty()}};
    for (const Known& k : knowns) {
      SCOPED_TRACE(k.name);
      std::u16string kept = *k.text;
      const size_t count = kept.size();
      kept.append(1, u'\0');
      kept.append(16, u'q');
      EXPECT_EQ(units::sameText(placed, kept.data(), count), k.equal);
      // sameKeptText takes its copy on a sixteen-byte boundary.
      struct alignas(16) Block {
        char16_t units[8];
      };
      std::vector<Block> blocks((kept.size() + 7) / 8);
      kept.copy(blocks[0].units, kept.size());
      EXPECT_EQ(units::sameKeptText(placed, blocks[0].units, count), k.equal);
    }
  });
}

TEST(UnitScanAtPageEdge, LanesDifferAgreesWithAUnitLoop) {
  forEveryPlacement([](const std::u16string& text, const char16_t* placed) {
    // The kept columns: up to fifteen units and the terminator.
    for (size_t count = 0; count < 16; ++count) {
      alignas(16) char16_t known[16] = {};
      for (size_t i = 0; i < count; ++i) known[i] = i < text.size() ? text[i] : u'z';
      const uint32_t lanes = static_cast<uint32_t>((uint64_t{1} << (2 * (count + 1))) - 1u);
      const bool equal = text.size() == count && std::u16string_view(known, count) == text;
      SCOPED_TRACE("kept length " + std::to_string(count));
      EXPECT_EQ(units::lanesDiffer(placed, known, lanes) == 0, equal);
    }
  });
}

}  // namespace
