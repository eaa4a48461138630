/*
 * Holds the process-wide random source; a null setting restores the built-in Mersenne generator.
 */
#include "Random.h"

namespace brondel {

namespace {
MersenneRandom g_defaultRandom;
Random* g_random = &g_defaultRandom;
} // namespace

Random& random()
{
    return *g_random;
}

void setRandom(Random* r)
{
    g_random = r ? r : &g_defaultRandom;
}

} // namespace brondel
