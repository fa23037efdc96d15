#pragma once
// Time limits of the searches compare whole elapsed seconds (fractions
// dropped) with a limit, strictly greater. A monotonic clock keeps a wall
// clock change from ending or stretching a search.
#include <chrono>

namespace velka::core {

class WholeSeconds {
public:
    WholeSeconds() : start_(std::chrono::steady_clock::now()) {}

    long long elapsed() const {
        using namespace std::chrono;
        return duration_cast<seconds>(steady_clock::now() - start_).count();
    }

    bool exceeded(double limit) const { return static_cast<double>(elapsed()) > limit; }

    void restart() { start_ = std::chrono::steady_clock::now(); }

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace velka::core
