// SVG documents draw what they carry: every reader of the program that can meet an SVG
// (the file reader by suffix, a file of another suffix holding an SVG, the readers of
// bytes that paste, download, animations and projects go through) draws the strip the
// document makes itself and the image it embeds, and leaves out a picture of the disk the
// document names, in every way it can name one; the picture's folder is watched, and
// nothing in it is opened.
#include "TestMain.h"

#include "FileOpenWatch.h"
#include "ReferringSvgs.h"
#include "items/AnimatedImageItem.h"
#include "project/CrvCodec.h"
#include "render/SvgDocument.h"
#include "transfer/DecodeBudget.h"
#include "transfer/FileImport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace corvana::test;

namespace {

bool nearSvgColour(QColor got, QColor wanted)
{
    return qAbs(got.red() - wanted.red()) <= 8 && qAbs(got.green() - wanted.green()) <= 8
           && qAbs(got.blue() - wanted.blue()) <= 8 && got.alpha() == 255;
}

QByteArray svgColourAt(const QImage &image, QPoint at)
{
    return image.pixelColor(at).name(QColor::HexArgb).toLatin1();
}

} // namespace

class TestSvgDocument : public QObject
{
    Q_OBJECT

    QTemporaryDir temp;
    QString disk;         // the folder of the picture and the documents (watched)
    QString workingFolder;

private slots:
    void initTestCase()
    {
        QVERIFY(temp.isValid());
        disk = temp.filePath(QStringLiteral("disk"));
        QVERIFY(QDir().mkpath(disk));
        QVERIFY(writeDiskFiles(disk));
        // A relative name in bytes without a folder is taken from the working folder.
        workingFolder = QDir::currentPath();
        QVERIFY(QDir::setCurrent(disk));
    }
    void cleanupTestCase() { QDir::setCurrent(workingFolder); }

    // Each document through each reader: the strip and the carried image are drawn, the
    // picture's place stays empty, and no file of the picture's folder but the document
    // itself is opened.
    void referencesAreLeftOutByEveryReader_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<QString>("reader");
        for (const ReferringSvg &svg : referringSvgs(temp.filePath(QStringLiteral("disk")))) {
            for (const char *reader : {"svg file", "png file", "bytes", "animation bytes"}) {
                QTest::addRow("%s, %s", qPrintable(svg.way), reader)
                    << svg.bytes << svg.compressed << QString::fromLatin1(reader);
            }
        }
    }
    void referencesAreLeftOutByEveryReader()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, compressed);
        QFETCH(QString, reader);
        static int made = 0;
        const QString name = QStringLiteral("drawing%1.%2")
                                 .arg(++made)
                                 .arg(reader == QLatin1String("png file") ? QStringLiteral("png")
                                      : compressed                         ? QStringLiteral("svgz")
                                                                           : QStringLiteral("svg"));
        const QString path = QDir(disk).filePath(name);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), bytes.size());
        }
        FileOpenWatch watch(disk);
        QVERIFY(watch.watching());

        QImage image;
        if (reader == QLatin1String("svg file") || reader == QLatin1String("png file")) {
            image = decodeImageFile(path, reader == QLatin1String("png file"));
        } else if (reader == QLatin1String("bytes")) {
            image = CrvCodec::decodeImage(bytes, true);
        } else {
            DecodeBudget budget;
            const DecodedAnimation animation = decodeAnimation(bytes, &budget);
            QCOMPARE(animation.frames.size(), 1);
            image = animation.frames.constFirst();
        }
        QVERIFY(!image.isNull());
        QVERIFY2(nearSvgColour(image.pixelColor(stripPoint(image.size())), kReferringStripColour),
                 svgColourAt(image, stripPoint(image.size())));
        QVERIFY2(nearSvgColour(image.pixelColor(carriedPoint(image.size())), kCarriedImageColour),
                 svgColourAt(image, carriedPoint(image.size())));
        QVERIFY2(image.pixelColor(picturePoint(image.size())).alpha() == 0,
                 svgColourAt(image, picturePoint(image.size())));
        QStringList opened = watch.opened();
        opened.removeAll(name);
        QCOMPARE(opened, QStringList());
    }

    // The same documents, their references not taken out, would draw the picture: the
    // rows above test something (Qt's own reader on the plain document).
    void theDocumentsWouldDrawThePicture()
    {
        const QByteArray plain = svgShowingImage(QDir(disk).filePath(QLatin1String(kDiskPictureName)));
        const QImage drawn = QImage::fromData(plain);
        QVERIFY(!drawn.isNull());
        QVERIFY2(nearSvgColour(drawn.pixelColor(picturePoint(drawn.size())), kDiskPictureColour),
                 svgColourAt(drawn, picturePoint(drawn.size())));
    }

    // What is not an SVG passes unchanged (the same bytes, not a copy); a document that is
    // no well-formed XML gives nothing to draw.
    void otherBytesPassUnchanged()
    {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QByteArray png;
        {
            QBuffer buffer(&png);
            QVERIFY(buffer.open(QIODevice::WriteOnly));
            QVERIFY(image.save(&buffer, "PNG"));
        }
        const QByteArray passed = SvgDocument::safeForImageReader(png);
        QVERIFY(passed.constData() == png.constData());
        QVERIFY(SvgDocument::safeForImageReader(QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"><image")).isEmpty());
        // Told the bytes are an SVG, the reader parses them whatever their start: cleaned.
        const QByteArray named = "<!DOCTYPE other><svg xmlns=\"http://www.w3.org/2000/svg\" "
                                 "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><image xlink:href=\"/x.png\"/></svg>";
        QVERIFY(!SvgDocument::readsAsSvg(named));
        QVERIFY(!SvgDocument::safeForImageReader(named, "SVG").contains("x.png"));
    }
};

CORVANA_TEST_MAIN(TestSvgDocument)
#include "tst_svgdocument.moc"
