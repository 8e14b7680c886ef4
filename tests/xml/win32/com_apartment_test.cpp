// The parser's own COM initialisation, observed from the thread it ran on:
// CoInitialize answers S_FALSE while the apartment is initialised and S_OK
// once every initialisation has been balanced.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <thread>

#include "xml/xml_parser.h"

namespace {

// Each case gets a thread of its own, so no apartment is left over from
// another test.
template <typename F>
void onFreshThread(F f) {
  std::thread thread(f);
  thread.join();
}

TEST(ComApartment, ParserInitialisesComWhenNeededAndBalancesItOnce) {
  onFreshThread([] {
    {
      XMLParser parser;
      ASSERT_TRUE(parser.initWithXMLString(u"<a/>"));
      EXPECT_EQ(CoInitialize(nullptr), S_FALSE);  // the parser's apartment
      CoUninitialize();
    }
    EXPECT_EQ(CoInitialize(nullptr), S_OK);  // nothing left after the parser
    CoUninitialize();
  });
}

TEST(ComApartment, ParserLeavesAnApartmentItFoundAlone) {
  onFreshThread([] {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    {
      XMLParser parser;
      ASSERT_TRUE(parser.initWithXMLString(u"<a/>"));
    }
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);  // still ours after the parser
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK);  // and balanced: the parser added none
    CoUninitialize();
  });
}

TEST(ComApartment, AParserThatFailedToLoadStillBalancesItsInitialisation) {
  onFreshThread([] {
    {
      XMLParser parser;
      EXPECT_FALSE(parser.initWithXMLString(u"<a>"));
      EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
      CoUninitialize();
    }
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
  });
}

}  // namespace
