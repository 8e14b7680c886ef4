// late_log_check.h - what a workflow whose Install.log could not be opened
// at its start leaves in the log once it could: its records from the START
// banner on, in order, each once, and the END banner last.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bridge_host.h"
#include "platform/platform.h"
#include "support/child_process.h"

namespace bridgetest {

const char kLateRecord[] = "late record ";

// records: the log's records (BridgeTest::records); last: the number of
// the last "late record" the worker logged.
inline void expectWholeWorkflow(const std::vector<std::string>& records, int last) {
  const std::string start = "************************* START Corvane Setup *************************";
  const std::string end = "*************************  END Corvane Setup  *************************";
  auto message = [](const std::string& record) { return record.substr(record.rfind(" | ") + 3); };
  int starts = 0;
  int next = 0;
  size_t startAt = records.size();
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string text = message(records[i]);
    if (text == start) {
      ++starts;
      startAt = i;
    }
    if (text.compare(0, sizeof kLateRecord - 1, kLateRecord) == 0) {
      EXPECT_LT(startAt, i) << "a record of the workflow before its START banner";
      EXPECT_EQ(text, kLateRecord + std::to_string(next)) << "record " << i;
      ++next;
    }
  }
  EXPECT_EQ(starts, 1) << "the START banner, once";
  ASSERT_LT(startAt + 1, records.size());
  EXPECT_EQ(message(records[startAt + 1]), "Corvane Setup Version: 4.4.1.298");
  EXPECT_EQ(next, last + 1) << "records of the workflow missing";
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(message(records.back()), end);
  EXPECT_NE(std::string::npos, message(records[records.size() - 2]).find("Exit Code: 0")) << "the end's summary";
}

// A test whose log is blocked at the start of its workflow.
class LateLogTest : public BridgeTest {
 protected:
  // Logs one record after another through the worker until one of them is
  // in Install.log; answers the number of the last one logged.
  int logUntilInTheLog() {
    // The bridge tries the open once a second of record time: a bound for
    // the wait, far above it, not a measure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int n = 0;; ++n) {
      script("install log 30 " + std::string(kLateRecord) + std::to_string(n) + "\n");
      EXPECT_EQ(0, action(u"install", u"<DriverInfo/>")) << n;
      if (platform::fileKind(installLog()) == platform::FileKind::Regular &&
          logText().find(kLateRecord + std::to_string(n) + "\r\n") != std::string::npos) {
        return n;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the log was not taken after " << n << " records";
        return n;
      }
      // A pace, not a wait: the target keeps 1 MiB of records until it has
      // its log, and a quick machine would log more than that in the second
      // before the next try. At most 500 records a second stay far below.
      testing_support::sleepMilliseconds(2);
    }
  }
};

}  // namespace bridgetest
