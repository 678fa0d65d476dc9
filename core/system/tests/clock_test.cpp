/*
 * Checks that stamps survive the trip to text and back, from zero to the largest value, and that
 * malformed or overflowing text gives no stamp.
 */
#include "core/system/clock.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace qelmar {
namespace {

TEST(Stamp, ReadsBackWhatItWrote) {
  const Stamp largest = std::numeric_limits<Stamp>::max();
  for (const Stamp stamp : {Stamp{0}, Stamp{7}, unique_stamp(), largest}) {
    EXPECT_EQ(parse_stamp(stamp_text(stamp)), std::optional<Stamp>(stamp)) << stamp_text(stamp);
  }
}

TEST(Stamp, RefusesWhatIsNotAStamp) {
  const std::string largest = stamp_text(std::numeric_limits<Stamp>::max());
  // One past the largest value, and a number of forty digits: both overflow.
  std::string past = largest;
  // The largest value is one below a power of two, so its last digit is not 9 and adding one needs
  // no carry.
  past.back() = static_cast<char>(past.back() + 1);
  for (const std::string& text :
       {std::string(), std::string("12a"), std::string("-1"), std::string(" 1"), std::string("1.5"),
        past, largest + "0", "1" + std::string(39, '0')}) {
    EXPECT_EQ(parse_stamp(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace qelmar
