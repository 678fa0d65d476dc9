#pragma once
// Plain-text tables for the terminal: columns padded to the widest cell, counted in terminal
// cells (a Chinese character takes two).

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace qelmar::desktop::cli {

// Terminal cells taken by UTF-8 `text`: East Asian wide and full-width characters count two,
// combining marks none, everything else one.
std::size_t display_width(std::string_view text);

// Headings, then one line per row; two blanks between columns, no trailing blanks.
void print_table(std::ostream& out, const std::vector<std::string>& headings,
                 const std::vector<std::vector<std::string>>& rows);

}  // namespace qelmar::desktop::cli
