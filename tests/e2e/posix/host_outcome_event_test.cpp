// The outcome events of veskin-host's operations, received on a syslog
// socket of the test's own: an uninstall names the version it removed, as
// an install names the version it placed.
#include <unistd.h>

#include <gtest/gtest.h>

#include "bridge/posix/syslog_support.h"
#include "e2e/e2e_harness.h"
#include "support/child_process.h"

namespace e2etest {
namespace {

using bridgetest::SyslogMessage;
using bridgetest::SyslogReceiver;
using testing_support::setEnvironment;
using testing_support::u16;

class HostOutcomeEvents : public EndToEnd {
 protected:
  HostOutcomeEvents() : receiver_("/tmp/veskin-host-events-" + std::to_string(::getpid()) + ".sock") {
    setEnvironment("VESKIN_SYSLOG", u"");
    setEnvironment("VESKIN_SYSLOG_SOCKET", u16(receiver_.path()));
  }

  // The events that arrived since the last call, each parsed.
  std::vector<SyslogMessage> events() {
    std::vector<SyslogMessage> out;
    for (const std::string& datagram : receiver_.take()) {
      SyslogMessage m;
      std::string what;
      EXPECT_TRUE(bridgetest::parseSyslogMessage(datagram, m, what)) << what;
      out.push_back(m);
    }
    return out;
  }

  SyslogReceiver receiver_;
};

TEST_F(HostOutcomeEvents, AnUninstallNamesTheVersionItRemoves) {
  ASSERT_TRUE(receiver_.valid());
  ProductFile product;
  product.version = "2.10";
  product.payload = path("payload");
  writeTree(product.payload, {{"a.txt", "a"}});
  ASSERT_EQ(0, host({u"install", u"--product", writeProduct(product), u"--install-dir", path("app")}).status);
  std::vector<SyslogMessage> got = events();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("2.10", got[0].param("productVersion"));

  const HostRun removed = host({u"uninstall", u"--product", u"Sample"});
  EXPECT_EQ(0, removed.status) << removed.output;
  // The document is between the host and the worker: the user reads words.
  EXPECT_EQ(std::string::npos, removed.output.find("<DriverInfo>")) << removed.output;
  got = events();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("uninstall", got[0].param("action"));
  EXPECT_EQ("0", got[0].param("result"));
  EXPECT_EQ("2.10", got[0].param("productVersion"));

  // Nothing installed: the refusal names no version.
  EXPECT_EQ(4, host({u"uninstall", u"--product", u"Sample"}).status);
  got = events();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("4", got[0].param("result"));
  EXPECT_EQ("", got[0].param("productVersion"));
}

}  // namespace
}  // namespace e2etest
