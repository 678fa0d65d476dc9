#pragma once
// The tables of rule cases that the page's own tests run as well: tests/rule-cases/<name>.json.

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace qelmar::desktop::cli::testing {

inline nlohmann::json rule_cases(const std::string& name) {
  const std::string path = std::string(QELMAR_RULE_CASES_DIR) + "/" + name + ".json";
  std::ifstream in(path);
  if (!in) throw std::runtime_error("no table of rule cases at " + path);
  return nlohmann::json::parse(in);
}

}  // namespace qelmar::desktop::cli::testing
