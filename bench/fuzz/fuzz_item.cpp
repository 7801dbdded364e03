// Fuzz target: any bytes as the item JSON that manifests, auto-backups and clipboard
// fragments hold. An object is read as one entry, an array as a list of entries.
//
// Every entry goes through each item reader on a live canvas, the way the loaders use
// them: as a still image (a placeholder holding stored bytes, with the size the entry
// gives or the bytes' header), as an image whose stored row is missing, as a note, and the whole list as the groups array, whose
// memberships name the items read before. The message of what could not be read is
// made, the board is captured for saving, which writes every item back, and cleared.

#include "FuzzSupport.h"

#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "project/CrvFormat.h"
#include "project/CrvProjectReader.h"
#include "project/ItemJson.h"

#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

ImageCanvas *canvas = nullptr;
QByteArray storedBytes;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    corvana::fuzz::startApplication(argc, argv, 256);
    canvas = corvana::fuzz::board();
    storedBytes = corvana::fuzz::encodeWithQt(corvana::fuzz::patternImage(40, 30, 5), "png");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    QJsonArray entries;
    if (doc.isObject())
        entries.append(doc.object());
    else if (doc.isArray())
        entries = doc.array();
    else
        return 0;

    ItemUuidMaps maps;
    for (const QJsonValue &value : entries) {
        if (!value.isObject())
            continue;
        const QJsonObject entry = value.toObject();
        const QString uuid = entry.value(QStringLiteral("uuid")).toString();
        const QSize size = CrvProjectReader::storedImageSize(entry, storedBytes);
        if (size.isValid() && !size.isEmpty()) {
            auto *item = new MovableImageItem(size, QImage::Format_Invalid);
            item->setEncodedSource(storedBytes, readSourceFormat(entry));
            readImageItemExtras(item, entry, &maps.problems);
            enterItemUuid(&maps, uuid, item);
            canvas->addItemToScene(item, false);
        }
        // The same entry once more as an image whose stored row is missing.
        canvas->addItemToScene(CrvProjectReader::unreadImagePlaceholder(entry, &maps), false);
    }
    readOverlayItems(entries, canvas->textPreferences, &maps, [](MovableImageItem *item) { canvas->addItem(item); });
    readGroups(entries, canvas, &maps, [](GroupItem *group) { canvas->scene->addItem(group); });

    const QString message = maps.problems.describe();
    const CrvSaveData saved = CrvFormat::captureSaveData(canvas);
    (void)message;
    (void)saved;
    canvas->clearCanvas();
    return 0;
}
