#pragma once
// Bounds in bin labels are read the way the interpreter's float() reads a
// text, so "inf", "1e-05", "1_000" and " 4.0 " mean here what they mean there.
#include <optional>
#include <string_view>

namespace velka::core {

// The number the text spells, or nothing when float() would refuse it.
// Only ASCII digits and blanks are understood.
std::optional<double> read_float(std::string_view text);

}  // namespace velka::core
