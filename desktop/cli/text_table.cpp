/*
 * Prints rows of UTF-8 cells in two passes: the first finds each column's widest cell, headings
 * included, and the second pads and writes. Both measure with display_width, so a cell is never
 * wider than its column and the unsigned padding subtraction cannot wrap.
 */
#include "desktop/cli/text_table.hpp"

#include <algorithm>
#include <ostream>

#include "core/model/unicode.hpp"

namespace qelmar::desktop::cli {
namespace {

bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
         (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x20000 && c <= 0x3FFFD);
}

// Includes the zero-width characters U+200B to U+200F and the variation selectors U+FE00 to
// U+FE0F.
bool is_combining(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0xFE00 && c <= 0xFE0F);
}

}  // namespace

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = unicode::decode(text, i);
    // Moves on by at least one byte, or a decoded length of 0 would loop forever.
    i += decoded.length > 0 ? decoded.length : 1;
    // NOLINTNEXTLINE(bugprone-branch-clone): an invalid byte counts as one cell, as a narrow one.
    if (!decoded.valid) {
      ++width;
    } else if (is_wide(decoded.code_point)) {
      width += 2;
    } else if (!is_combining(decoded.code_point)) {
      ++width;
    }
  }
  return width;
}

void print_table(std::ostream& out, const std::vector<std::string>& headings,
                 const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths(headings.size(), 0);
  auto measure = [&](const std::vector<std::string>& cells) {
    // Cells beyond the last heading are neither measured nor printed, and a short row just ends
    // early.
    for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], display_width(cells[i]));
    }
  };
  measure(headings);
  for (const auto& row : rows) measure(row);
  auto print = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
      if (i > 0) line += "  ";
      line += cells[i];
      // In a column 6 cells wide, "目录" (6 bytes, 4 cells) gets 2 blanks.
      if (i + 1 < cells.size()) line.append(widths[i] - display_width(cells[i]), ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << '\n';
  };
  print(headings);
  for (const auto& row : rows) print(row);
  out << std::flush;
}

}  // namespace qelmar::desktop::cli
