#pragma once

#include "platform/Random.h"

#include <QList>

namespace brondel::test {

// Hands out the given values in turn, then repeats the last one.
class ScriptedRandom : public brondel::Random
{
public:
    void seed(std::uint32_t) override {}
    double next() override
    {
        if (values.isEmpty())
            return 0.0;
        return values.size() > 1 ? values.takeFirst() : values.front();
    }
    QList<double> values;
};

} // namespace brondel::test
