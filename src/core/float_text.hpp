#pragma once
// The interpreter's str() of a double: shortest round-trip digits, positional
// when the decimal exponent lies in [-4, 16), exponent form otherwise. Bin
// labels are matched as exact texts, so every module writes numbers here.
#include <cstdint>
#include <string>

namespace velka::core {

std::string float_text(double value);
std::string int_text(std::int64_t value);

}  // namespace velka::core
