#pragma once

#include <QString>

namespace brondel {

constexpr int RandomDataLength = 30000;

// Loads the random upload payload from RandomData.dat, or makes it (showing progress)
// when the file is missing or does not hold a whole payload. False after a reported error.
bool CreateRandomData();
// length characters of the payload from a random position; see the .cpp for the fallback.
QString GetChunkOfRandomData(qint64 length);
QString RandomDataPath();

} // namespace brondel
