/*
 * Checks what is recorded about an image on the board and how those records are kept. The first
 * tests build an item from an image in a known pixel format, with encoded bytes, a file path or
 * neither, and compare the facts ImageMetadata::fromItem reads from it. The later ones put such
 * records into an ImageMetadataStore and read them back by uuid, then follow the store's database
 * connection from first use to removal. Each test makes its own items, folders and stores, so
 * their order does not matter.
 */
#include "TestMain.h"

#include "TestImages.h"
#include "dialogs/ImageMetadataStore.h"
#include "items/MovableImageItem.h"

#include <QFile>
#include <QTemporaryDir>

class TestImageMetadataStore : public QObject
{
    Q_OBJECT
private slots:
    void factsFollowTheArrivalFormat_data()
    {
        // The format is passed as an int and cast back in the test. bitDepth counts bits per
        // channel, not per pixel: RGB555 gives 5 and RGBA64 gives 16.
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("bitDepth");
        QTest::addColumn<QString>("colorSpace");
        QTest::newRow("grey16") << int(QImage::Format_Grayscale16) << 16 << "Grayscale";
        QTest::newRow("indexed") << int(QImage::Format_Indexed8) << 8 << "Indexed";
        QTest::newRow("rgba") << int(QImage::Format_RGBA8888) << 8 << "sRGB";
        QTest::newRow("mono") << int(QImage::Format_Mono) << 1 << "Grayscale";
        QTest::newRow("rgb555") << int(QImage::Format_RGB555) << 5 << "sRGB";
        QTest::newRow("rgba64") << int(QImage::Format_RGBA64) << 16 << "sRGB";
    }
    void factsFollowTheArrivalFormat()
    {
        QFETCH(int, format);
        QFETCH(int, bitDepth);
        QFETCH(QString, colorSpace);
        QImage image(8, 4, QImage::Format(format));
        // Both formats store indexes into a colour table, so the table gets two entries to make
        // the fill value 0 a valid index.
        if (image.format() == QImage::Format_Indexed8 || image.format() == QImage::Format_Mono)
            image.setColorCount(2);
        image.fill(0);
        // The item gets neither encoded bytes nor a path, so the facts can come only from the
        // image's own format.
        MovableImageItem item(image);
        const ImageMetadata m = ImageMetadata::fromItem(&item);
        QCOMPARE(m.originalBitDepth, bitDepth);
        QCOMPARE(m.colorSpace, colorSpace);
        QCOMPARE(m.originalWidth, 8);
        QCOMPARE(m.originalHeight, 4);
        QCOMPARE(m.frameCount, 0);
        // The uuid without braces is the key under which a store keeps the record.
        QCOMPARE(m.uuid, item.uuid.toString(QUuid::WithoutBraces));
    }

    // Images read with a colour table are told apart by their PNG file, whether the item
    // holds the file's bytes or only its path: a blue 1-bit palette arrives as Mono like a
    // black-and-white image but holds 8-bit indexed colour with its palette, and a 2-bit
    // grey image arrives as Indexed8 but holds 2-bit greyscale.
    void colourTablesFollowTheFile_data()
    {
        QTest::addColumn<QByteArray>("png");
        QTest::addColumn<int>("format"); // as Qt reads the file
        QTest::addColumn<bool>("fromFile");
        QTest::addColumn<int>("bitDepth");
        QTest::addColumn<QString>("colorSpace");
        QTest::addColumn<int>("paletteSize");
        const QSize size(24, 6);
        const QByteArray blue = corvana::test::colourTablePng(size, QImage::Format_Mono,
                                                              {qRgb(20, 60, 230), qRgb(255, 255, 255)});
        const QByteArray five = corvana::test::colourTablePng(
            size, QImage::Format_Indexed8,
            {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(9, 9, 9), qRgb(200, 100, 0)});
        // Every picture is tested twice with the same expected facts, so reading from the bytes
        // and reading from the file must agree. Greyscale pictures expect a palette size of 0,
        // even where Qt decodes them with a colour table.
        for (bool fromFile : {false, true}) {
            const char *from = fromFile ? ", from its file" : ", from its bytes";
            QTest::addRow("1-bit blue palette%s", from)
                << blue << int(QImage::Format_Mono) << fromFile << 8 << "Indexed" << 2;
            QTest::addRow("8-bit palette of five%s", from)
                << five << int(QImage::Format_Indexed8) << fromFile << 8 << "Indexed" << 5;
            QTest::addRow("1-bit grey%s", from) << corvana::test::greyscalePng(size, 1) << int(QImage::Format_Mono)
                                                << fromFile << 1 << "Grayscale" << 0;
            QTest::addRow("2-bit grey%s", from) << corvana::test::greyscalePng(size, 2)
                                                << int(QImage::Format_Indexed8) << fromFile << 2 << "Grayscale" << 0;
        }
    }
    void colourTablesFollowTheFile()
    {
        QFETCH(QByteArray, png);
        QFETCH(int, format);
        QFETCH(bool, fromFile);
        QFETCH(int, bitDepth);
        QFETCH(QString, colorSpace);
        QFETCH(int, paletteSize);
        // Confirms first that Qt decodes the picture to the format the row assumes. If it did not,
        // the row would no longer test the case where the decoded format and the file disagree.
        const QImage decoded = QImage::fromData(png, "PNG");
        QCOMPARE(decoded.format(), QImage::Format(format)); // the arrival format Qt reports
        MovableImageItem item(decoded);
        QTemporaryDir dir;
        if (fromFile) {
            item.sourcePath = dir.filePath(QStringLiteral("picture.png"));
            // The file object ends with this block, which closes it and writes its bytes out
            // before fromItem opens the path.
            QFile file(item.sourcePath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(png);
        } else {
            item.setEncodedSource(png, QStringLiteral("png"));
        }
        const ImageMetadata m = ImageMetadata::fromItem(&item);
        QCOMPARE(m.originalBitDepth, bitDepth);
        QCOMPARE(m.colorSpace, colorSpace);
        QCOMPARE(m.paletteSize, paletteSize);

        // The palette size must also survive the trip through the database, not only the reading
        // of the item.
        ImageMetadataStore store;
        store.put(m);
        QCOMPARE(store.get(m.uuid)->paletteSize, paletteSize);
    }

    void fileSizeAndFormatSources()
    {
        QTemporaryDir dir;
        // The upper-case suffix is deliberate: the format is expected as "jpeg". The content is no
        // real picture, so size and format have to come from the file's length and name, not from
        // decoding it.
        const QString path = dir.filePath("photo.JPEG");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(5000, 'x'));
        f.close();

        QImage image(4, 4, QImage::Format_RGBA8888);
        image.fill(Qt::red);
        MovableImageItem withBytes(image);
        withBytes.sourcePath = path;
        // Bytes and path disagree on purpose, 123 against 5000 bytes and png against JPEG, so the
        // results show which source was used.
        withBytes.setEncodedSource(QByteArray(123, 'b'), QStringLiteral("png"));
        ImageMetadata m = ImageMetadata::fromItem(&withBytes);
        QCOMPARE(m.originalFileSize, 123); // the bytes win over a larger file
        QCOMPARE(m.originalFormat, QStringLiteral("png"));

        MovableImageItem fromFile(image);
        fromFile.sourcePath = path;
        m = ImageMetadata::fromItem(&fromFile);
        QCOMPARE(m.originalFileSize, 5000);
        QCOMPARE(m.originalFormat, QStringLiteral("jpeg"));

        MovableImageItem nothing(image);
        // A path to a file that does not exist gives size 0 instead of failing.
        nothing.sourcePath = dir.filePath("gone.png");
        m = ImageMetadata::fromItem(&nothing);
        QCOMPARE(m.originalFileSize, 0);
        MovableImageItem bare(image);
        QVERIFY(ImageMetadata::fromItem(&bare).originalFormat.isEmpty());
    }

    void putReplacesAndStoresAreSeparate()
    {
        ImageMetadataStore a;
        ImageMetadataStore b;
        QVERIFY(a.connectionName() != b.connectionName());
        ImageMetadata row;
        row.uuid = "u1";
        row.originalWidth = 10;
        // 5 << 32 is 21474836480. Its low 32 bits are all zero, so a column or conversion cut to
        // 32 bits would return 0.
        row.originalFileSize = qint64(5) << 32; // 64-bit sizes survive
        // Quotes and SQL text in a path must come back unchanged, as data.
        row.sourcePath = "it's \"quoted\"; DROP TABLE images;";
        a.put(row);
        QVERIFY(a.get("u1"));
        QCOMPARE(a.get("u1")->originalFileSize, qint64(5) << 32);
        QCOMPARE(a.get("u1")->sourcePath, row.sourcePath);
        // The row went into the first store only; finding it here would mean that the two share a
        // database.
        QVERIFY(!b.get("u1"));
        row.originalWidth = 20;
        // A second put with the same uuid replaces the row: the width read back is 20, not 10.
        a.put(row);
        QCOMPARE(a.get("u1")->originalWidth, 20);
        a.remove("u1");
        QVERIFY(!a.get("u1"));
        // Put back after the removal, so that clear() has a row to delete.
        a.put(row);
        a.clear();
        QVERIFY(!a.get("u1"));
    }

    // The connection is made on first use (a board that never holds an image loads no
    // database driver) and removed with the store.
    void connectionIsMadeOnFirstUseAndRemovedWithTheStore()
    {
        // Declared outside the block so that the name can still be looked up once the store is
        // gone.
        QString name;
        {
            ImageMetadataStore store;
            name = store.connectionName();
            QVERIFY(!QSqlDatabase::contains(name));
            // A lookup that finds nothing counts as first use too: it returns no record but opens
            // the connection.
            QVERIFY(!store.get("u1"));
            QVERIFY(QSqlDatabase::contains(name));
        }
        QVERIFY(!QSqlDatabase::contains(name));
    }
};

CORVANA_TEST_MAIN(TestImageMetadataStore)
#include "tst_imagemetadatastore.moc"
