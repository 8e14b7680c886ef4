// outcome_check.h - the expectations of an outcome event's fields, made
// from the field table: each field in the table's order, the expected
// value for those the case fixes, and for the rest the value this machine
// and run must give (the user) or the form it must have (the UUIDs, the
// time-zone offset). A field the table gains without an expectation here
// fails every test that checks an event.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bridgetest {

using FieldValues = std::vector<std::pair<std::string, std::string>>;

void expectOutcomeFields(const FieldValues& got, const std::map<std::string, std::string>& expected);

// The user this process runs as, as the events name it.
std::string currentUserId();
std::string currentUserName();

}  // namespace bridgetest
