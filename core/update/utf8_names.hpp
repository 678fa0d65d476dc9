#pragma once
// File names as UTF-8 whatever the process's locale: a scope in which the calling thread's
// character type is UTF-8 (for libarchive, which converts the UTF-8 names of pax archives to the
// thread's current character set and fails in the "C" locale), and the case folding of names that
// a case-insensitive volume applies.

#include <locale.h>

#include <string>
#include <string_view>

namespace qelmar {

// For its lifetime the calling thread uses a UTF-8 LC_CTYPE (the rest of the locale as the
// process has it); the process's own locale, and so every text the program shows, is untouched.
// Without any UTF-8 locale on the system it changes nothing (`active` is false).
class Utf8NameScope {
 public:
  Utf8NameScope();
  ~Utf8NameScope();
  Utf8NameScope(const Utf8NameScope&) = delete;
  Utf8NameScope& operator=(const Utf8NameScope&) = delete;

  bool active() const { return previous_ != nullptr; }

 private:
  locale_t previous_ = nullptr;
};

// `name` with every letter in lower case (UTF-8; bytes that are not valid UTF-8 stay as they
// are): two names that a case-insensitive volume takes for one fold to the same text.
std::string fold_name(std::string_view name);

}  // namespace qelmar
