// syslog_message.h - the RFC 5424 form of one system-log event, as the POSIX
// implementation sends it to the local syslog socket. A pure function, so
// that its escaping can be tested by a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace platform {
namespace posix {

// The structured-data element that carries the fields. RFC 5424 reserves
// names without "@" for IANA; ours is name@<private enterprise number>, with
// the number of the documentation range (RFC 5612) until the maker registers
// one of its own.
constexpr const char* kSyslogStructuredDataId = "veskin@32473";
constexpr const char* kSyslogAppName = "veskin";
// Facility user (1).
constexpr int kSyslogFacilityUser = 1;
// The longest message sent: what syslog daemons take by default (rsyslog's
// maxMessageSize, syslog-ng's log-msg-size); a longer one is cut by the
// daemon, inside its structured data.
constexpr size_t kSyslogMessageLimit = 8192;

// A PARAM-VALUE: the value in UTF-8 with '"', '\' and ']' escaped by '\'.
std::string syslogParamValue(const std::u16string& value);
// "<PRI>1 TIMESTAMP HOSTNAME veskin PROCID MSGID [veskin@32473 name="value"...]
// BOM MSG". Header fields that hold characters RFC 5424 does not allow there
// lose them; an empty one is the NILVALUE "-".
std::string syslogMessage(const SystemLogEvent& event, const std::string& hostname, uint32_t processId);

}  // namespace posix
}  // namespace platform
