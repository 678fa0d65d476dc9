#pragma once
// The argv handed to a new program (internal to the process starters).

#include <string>
#include <vector>

namespace qelmar::system_detail {

// The program, its arguments, a null pointer. Points into the strings, which must outlive it.
inline std::vector<char*> argument_vector(const std::string& program,
                                          const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace qelmar::system_detail
