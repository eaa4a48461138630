#pragma once

#include <QString>

namespace brondel::test {

// A tiny tmpfs mounted on an existing directory, to run out of space for real.
// Mounting needs root; mounted() tells whether it worked and why() why not.
// Unmounted by the destructor.
class SmallTmpfs
{
public:
    explicit SmallTmpfs(const QString& mountPoint, int kibibytes = 64);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return m_mounted; }
    const QString& why() const { return m_why; }

    // Writes a filler file until the device refuses more; true once it is full.
    bool fill();
    // Remounts the file system read-only, as a data directory on a read-only medium.
    bool makeReadOnly();

private:
    QString m_mountPoint;
    bool m_mounted = false;
    QString m_why;
};

} // namespace brondel::test
