#pragma once
// Group numbers of doubles by value in one pass: an open-addressing table
// keyed by the bits of the value (0.0 and -0.0 as one), probed by the top bits
// of a multiplicative hash, since short decimals leave the low bits of a
// double all zero. Groups are numbered in order of first appearance.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velka::core {

class ValueGroups {
public:
    ValueGroups() { rehash(1024); }

    // The group of v (not nan), a new one on first sight.
    std::size_t group_of(double v) {
        const double normal = v == 0.0 ? 0.0 : v;
        std::uint64_t bits;
        std::memcpy(&bits, &normal, sizeof bits);
        std::size_t at = slot_for(bits);
        while (group_[at] != kEmpty) {
            if (key_[at] == bits) return group_[at];
            at = (at + 1) & mask_;
        }
        const std::size_t g = first_.size();
        key_[at] = bits;
        group_[at] = g;
        first_.push_back(v);
        if (2 * first_.size() > key_.size()) rehash(2 * key_.size());
        return g;
    }

    // The first value seen of every group, by group number.
    const std::vector<double>& values() const { return first_; }

private:
    static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);

    std::size_t slot_for(std::uint64_t bits) const {
        return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> shift_);
    }

    void rehash(std::size_t capacity) {
        key_.assign(capacity, 0);
        group_.assign(capacity, kEmpty);
        mask_ = capacity - 1;
        shift_ = 64;
        for (std::size_t c = capacity; c > 1; c >>= 1) --shift_;
        for (std::size_t g = 0; g < first_.size(); ++g) {
            const double normal = first_[g] == 0.0 ? 0.0 : first_[g];
            std::uint64_t bits;
            std::memcpy(&bits, &normal, sizeof bits);
            std::size_t at = slot_for(bits);
            while (group_[at] != kEmpty) at = (at + 1) & mask_;
            key_[at] = bits;
            group_[at] = g;
        }
    }

    std::vector<std::uint64_t> key_;
    std::vector<std::size_t> group_;
    std::vector<double> first_;
    std::size_t mask_ = 0;
    int shift_ = 64;
};

}  // namespace velka::core
