#pragma once
// The check's lines, shared by `check` and `scan --check`: one OK line per
// chip that agrees, one WARN line per finding, an ERROR line for a chip that
// cannot be read.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vellix::cli {

enum class CheckOutcome { agrees, findings, unreadable };

// Checks one chip and prints its lines; with `entry`, also fills in its
// JSON entry as check_to_json does, from the same check.
CheckOutcome check_and_print(const std::string& mpn, nlohmann::ordered_json* entry = nullptr);

// Checks one chip and returns its JSON entry instead of printing.
CheckOutcome check_to_json(const std::string& mpn, nlohmann::ordered_json& entry);

// 1 when any chip was unreadable, else 3 when any had findings, else 0.
int check_status(bool any_unreadable, bool any_findings);

}  // namespace vellix::cli
