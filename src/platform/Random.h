#pragma once

#include <cstdint>
#include <functional>
#include <random>

namespace brondel {

// The program's pseudo-random generator: uniform on [0, 1), seeded once with the tick count.
class Random
{
public:
    virtual ~Random() = default;
    virtual void seed(std::uint32_t seed) = 0;
    virtual double next() = 0;  // never returns 1.0
};

class MersenneRandom : public Random
{
public:
    void seed(std::uint32_t s) override { m_engine.seed(s); }
    // Output x 2^-32 keeps the value strictly below 1 (uniform_real_distribution may return 1.0).
    double next() override { return static_cast<double>(m_engine()) * (1.0 / 4294967296.0); }

private:
    std::mt19937 m_engine{5489u};
};

} // namespace brondel
