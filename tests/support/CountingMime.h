// Clipboard or drag data that counts the reads of each of its formats, as the program
// that owns the data sees the requests (each read of another program's data is a
// transfer).
#pragma once

#include <QHash>
#include <QMimeData>
#include <QString>
#include <QVariant>

namespace corvana::test {

class CountingMime : public QMimeData
{
public:
    mutable QHash<QString, int> reads;

protected:
    QVariant retrieveData(const QString &type, QMetaType metaType) const override
    {
        if (hasFormat(type))
            ++reads[type];
        return QMimeData::retrieveData(type, metaType);
    }
};

} // namespace corvana::test
