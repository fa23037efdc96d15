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
        while (true) {
            const Slot& s = slot_[at];
            if (s.key == bits) return s.group;
            if (s.key == kEmpty) break;
            at = (at + 1) & mask_;
        }
        const std::size_t g = first_.size();
        slot_[at] = {bits, g};
        first_.push_back(v);
        // A table that stays in cache is kept at most a quarter full, since
        // each extra probe is a branch no predictor guesses; a larger one half
        // full, since there a cache miss costs more than a probe.
        const std::size_t fill = slot_.size() < kRoomy ? 4 : 2;
        if (fill * first_.size() > slot_.size()) rehash(2 * slot_.size());
        return g;
    }

    // The first value seen of every group, by group number.
    const std::vector<double>& values() const { return first_; }

private:
    // The bits of a nan, which never reaches the table, mark an empty slot.
    static constexpr std::uint64_t kEmpty = 0x7FF8DEADBEEF0001ULL;
    static constexpr std::size_t kRoomy = std::size_t{1} << 16;

    // Key and group side by side: one cache line per probe.
    struct Slot {
        std::uint64_t key;
        std::size_t group;
    };

    std::size_t slot_for(std::uint64_t bits) const {
        return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> shift_);
    }

    void rehash(std::size_t capacity) {
        slot_.assign(capacity, Slot{kEmpty, 0});
        mask_ = capacity - 1;
        shift_ = 64;
        for (std::size_t c = capacity; c > 1; c >>= 1) --shift_;
        for (std::size_t g = 0; g < first_.size(); ++g) {
            const double normal = first_[g] == 0.0 ? 0.0 : first_[g];
            std::uint64_t bits;
            std::memcpy(&bits, &normal, sizeof bits);
            std::size_t at = slot_for(bits);
            while (slot_[at].key != kEmpty) at = (at + 1) & mask_;
            slot_[at] = {bits, g};
        }
    }

    std::vector<Slot> slot_;
    std::vector<double> first_;
    std::size_t mask_ = 0;
    int shift_ = 64;
};

}  // namespace velka::core
