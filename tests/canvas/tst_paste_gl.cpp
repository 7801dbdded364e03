// Paste by Ctrl+V in a shown main window on xcb, the pointer placed on the screen: the
// pasted copy lands centred on the pointer above every image (read back from the screen),
// in copied order, selected, as one entry; a pasted JPEG keeps its file's bytes through
// save and reopen, in this process and in another one; and a PNG another program put on
// the X clipboard arrives as an image sourced "clipboard". Hostile or careless clipboard
// content is held: absurd rotations and positions are brought onto the board, fragments
// with too many items or too much text or drawing are refused with a hint that says why,
// and text too long to lay out becomes a note that shows its beginning. Copies that cannot
// be read, pages of image addresses and file lists of devices, pipes and folders are told
// with what was left out; a paste reads each clipboard format once, and a text of
// megabytes is never taken for an address. The address of an
// animation whose server trickles it is fetched while the board answers the X keyboard,
// the download pill showing it.
#include "TestMain.h"

#include "AnimationFixtures.h"
#include "FifoWatch.h"
#include "PoolHold.h"
#include "BoardLoading.h"
#include "CountingMime.h"
#include "GlDriverPin.h"
#include "LocalHttpServer.h"
#include "TestImages.h"
#include "XInput.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "project/ItemJson.h"
#include "project/CrvFormat.h"
#include "project/CrvFragment.h"
#include "project/ProgressOverlay.h"
#include "render/SourceCache.h"
#include "transfer/ClipboardService.h"
#include "transfer/WebImageIntake.h"
#include "widgets/DownloadPill.h"

#include <QCborArray>
#include <QCborMap>
#include <QClipboard>
#include <QLabel>
#include <QDeadlineTimer>
#include <QDir>
#include <QScopeGuard>
#include <QThreadPool>
#include <QFile>
#include <QGraphicsScene>
#include <QMimeData>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QTemporaryDir>
#include <QUndoStack>

#include <memory>

using namespace corvana::test;

namespace {

const char *const kRoleVariable = "CORVANA_PASTE_CHILD";
const char *const kPathVariable = "CORVANA_PASTE_PATH";

QString childRole()
{
    return qEnvironmentVariable(kRoleVariable);
}

bool fullyPublished()
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return mime && mime->hasFormat(QString::fromLatin1(CrvFragment::kMimeType))
           && mime->hasFormat(QStringLiteral("image/png"));
}

QImage solid(QSize size, const QColor &color)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

// The colour the screen shows at a global point.
QColor screenColorAt(QPoint global)
{
    QScreen *screen = QGuiApplication::screenAt(global);
    if (!screen)
        return {};
    const QPoint local = global - screen->geometry().topLeft();
    return screen->grabWindow(0, local.x(), local.y(), 1, 1).toImage().pixelColor(0, 0);
}

bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 8 && qAbs(a.green() - b.green()) <= 8 && qAbs(a.blue() - b.blue()) <= 8;
}

void pressKeys(MainWindow *window, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QApplication::setActiveWindow(window);
    window->canvas->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(window->canvas, key, modifiers);
}

// A clipboard document of the board's own items as another window of the program writes
// it, its item arrays ("texts", "strokes", ...) given as JSON text.
QByteArray fragmentDocument(const QList<std::pair<QString, QByteArray>> &arrays, QPointF center = QPointF())
{
    QCborMap root;
    root.insert(QLatin1String("v"), 2);
    root.insert(QLatin1String("app"), QLatin1String("Corvana"));
    root.insert(QLatin1String("center"), QCborArray{center.x(), center.y()});
    root.insert(QLatin1String("images"), QCborArray());
    root.insert(QLatin1String("gifs"), QCborArray());
    for (const auto &[key, json] : arrays)
        root.insert(key, QCborValue(json));
    return root.toCborValue().toCbor();
}

// Puts the document on the system clipboard with a plain text beside it, as a copy in
// another window does.
void offerFragment(const QByteArray &document, const QString &text = QStringLiteral("plain text beside"))
{
    ClipboardService::instance()->clearClones();
    auto *mime = new QMimeData;
    mime->setData(QString::fromLatin1(CrvFragment::kMimeType), document);
    mime->setText(text);
    QGuiApplication::clipboard()->setMimeData(mime);
}

// ---- the other process ----

// A window of its own, Ctrl+V, then the board saved where the parent asked.
void childPasteAndSave()
{
    MainWindow window;
    window.setGeometry(QRect(150, 150, 600, 400));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        qFatal("child window not shown");
    pressKeys(&window, Qt::Key_V, Qt::ControlModifier);
    SaveError error;
    if (!CrvFormat::save(qEnvironmentVariable(kPathVariable), window.canvas, {}, &error))
        qFatal("child save failed");
    window.canvas->undoStack->clear();
}

// Puts a PNG and the page address on the clipboard as a browser does, says so, and
// serves it (its event loop answers the requests) until the file named by the parent
// exists.
void childOfferPng()
{
    auto *mime = new QMimeData;
    mime->setData(QStringLiteral("image/png"), encodeImage(patternImage(QSize(64, 40), 61), "png"));
    mime->setText(QStringLiteral("https://example.com/gallery/page.html"));
    QGuiApplication::clipboard()->setMimeData(mime);
    QFile out;
    out.open(stdout, QIODevice::WriteOnly);
    out.write("set\n");
    out.flush();
    const QString endFile = qEnvironmentVariable(kPathVariable);
    QDeadlineTimer deadline(60000);
    while (!QFile::exists(endFile) && !deadline.hasExpired())
        QTest::qWait(5);
}

// Another window's copy of one note with a pair "deep" of arrays nested `depth` deep
// beside its arrays, as the program writes its documents but for that pair.
QByteArray deeplyNestedFragment(int depth)
{
    CrvFragment::Fragment copy;
    copy.instance = QUuid::createUuid();
    copy.generation = 1;
    copy.data.texts.append(QJsonObject{{QStringLiteral("text"), QStringLiteral("n")}});
    QByteArray document = CrvFragment::encode(copy);
    const QByteArray deep = QByteArray("\x64" "deep") + QByteArray(depth, '\x81') + QByteArray(1, '\0');
    if (document.startsWith('\xbf') && document.endsWith('\xff')) {
        document.insert(document.size() - 1, deep); // a map of unstated length
    } else {
        const auto head = quint8(document.at(0));
        if ((head & 0xe0) != 0xa0 || (head & 0x1f) >= 22)
            return {};
        document[0] = char(head + 1); // a map of n < 23 pairs, now one more
        document += deep;
    }
    return document;
}

} // namespace

class TestPasteGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    std::unique_ptr<QTemporaryDir> temp;

    void startChild(QProcess &child, const QString &role, const QString &function, const QString &path)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kRoleVariable), role);
        env.insert(QString::fromLatin1(kPathVariable), path);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), corvana::test::testProcessArguments({function}));
        QVERIFY(child.waitForStarted());
    }

    void finishChild(QProcess &child)
    {
        QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, 120000);
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 child.readAllStandardOutput().constData());
    }

    MovableImageItem *addImage(const QImage &pixels, QPointF pos, double z)
    {
        auto *item = new MovableImageItem(pixels);
        item->setPos(pos);
        item->setZValue(z);
        canvas->addItem(item);
        return item;
    }

    // Places the pointer over the board at the viewport point.
    void pointTo(QPoint viewportPos)
    {
        QCursor::setPos(canvas->viewport()->mapToGlobal(viewportPos));
        QTRY_COMPARE(canvas->viewport()->mapFromGlobal(QCursor::pos()), viewportPos);
    }

    std::vector<MovableImageItem *> boardImages() const
    {
        std::vector<MovableImageItem *> items;
        for (QGraphicsItem *item : canvas->scene->items()) {
            if (auto *image = dynamic_cast<MovableImageItem *>(item))
                items.push_back(image);
        }
        return items;
    }

private slots:
    void initTestCase()
    {
        if (!childRole().isEmpty())
            return;
        temp = std::make_unique<QTemporaryDir>();
        window = std::make_unique<MainWindow>();
        canvas = window->canvas;
        window->setGeometry(QRect(100, 80, 1200, 800));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanupTestCase()
    {
        if (!window)
            return;
        ClipboardService::instance()->clearClones();
        canvas->undoStack->clear();
        window.reset();
        pinLoadedGlDrivers();
    }

    void init()
    {
        if (!window)
            return;
        canvas->clearCanvas();
        canvas->resetTransform();
        canvas->undoStack->clear();
    }

    void pasteLandsOnThePointerAboveEveryImage()
    {
        if (!window)
            QSKIP("parent only");
        const QColor red(220, 30, 30);
        const QColor white(235, 235, 235);
        MovableImageItem *a = addImage(solid(QSize(200, 150), red), QPointF(-600, -300), 2);
        MovableImageItem *b = addImage(solid(QSize(40, 40), QColor(30, 200, 60)), QPointF(-440, -180), 5);
        auto *group = new GroupItem(canvas);
        canvas->scene->addItem(group);
        MovableImageItem *member = addImage(solid(QSize(30, 30), QColor(40, 60, 220)), QPointF(), 1);
        member->setParentItem(group);
        group->setPos(-640, -330);
        group->relayoutNow();
        canvas->addGroupItem(group);
        // The highest image on the board, under the place of the paste.
        MovableImageItem *top = addImage(solid(QSize(400, 300), white), QPointF(0, -100), 9);
        canvas->scene->clearSelection();
        a->setSelected(true);
        b->setSelected(true);
        group->setSelected(true);
        QRectF copied = a->sceneBoundingRect() | b->sceneBoundingRect() | group->sceneBoundingRect();
        pressKeys(window.get(), Qt::Key_C, Qt::ControlModifier);

        canvas->centerOn(top->sceneBoundingRect().center());
        const QPoint at = canvas->mapFromScene(top->sceneBoundingRect().center());
        pointTo(at);
        const QPointF point = canvas->mapToScene(at);
        QTRY_VERIFY(near(screenColorAt(canvas->viewport()->mapToGlobal(at)), white));
        pressKeys(window.get(), Qt::Key_V, Qt::ControlModifier);

        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Paste 3 item(s)"));
        QList<QGraphicsItem *> selected = canvas->scene->selectedItems();
        QCOMPARE(selected.size(), 3);
        MovableImageItem *pastedA = nullptr;
        MovableImageItem *pastedB = nullptr;
        GroupItem *pastedGroup = nullptr;
        QRectF pastedBounds;
        for (QGraphicsItem *item : selected) {
            QVERIFY(item != a && item != b && item != group);
            pastedBounds |= item->sceneBoundingRect();
            if (GroupItem *g = GroupItem::fromItem(item))
                pastedGroup = g;
            else if (static_cast<MovableImageItem *>(item)->fullSize == a->fullSize)
                pastedA = static_cast<MovableImageItem *>(item);
            else
                pastedB = static_cast<MovableImageItem *>(item);
        }
        QVERIFY(pastedA && pastedB && pastedGroup);
        QCOMPARE(pastedBounds.size(), copied.size());
        QCOMPARE(pastedBounds.center(), point);
        // Above every other image, in the order they were copied; the group keeps its z.
        QCOMPARE(pastedA->zValue(), 10.0);
        QCOMPARE(pastedB->zValue(), 11.0);
        QCOMPARE(pastedGroup->zValue(), group->zValue());
        // What the user sees under the pointer is the pasted copy, not the image that was
        // highest before.
        QTRY_VERIFY(near(screenColorAt(canvas->viewport()->mapToGlobal(at)), red));
    }

    void pastedJpegKeepsTheFileBytes_data()
    {
        QTest::addColumn<bool>("otherProcess");
        QTest::newRow("this process") << false;
        QTest::newRow("another process") << true;
    }

    void pastedJpegKeepsTheFileBytes()
    {
        if (childRole() == QLatin1String("pasteSave")) {
            childPasteAndSave();
            pinLoadedGlDrivers();
            return;
        }
        if (!window)
            QSKIP("parent only");
        QFETCH(bool, otherProcess);
        const QString jpegPath = temp->filePath(QStringLiteral("photo.jpg"));
        const QByteArray jpeg = encodeImage(patternImage(QSize(320, 200), 71), "jpg", 87);
        {
            QFile file(jpegPath);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(jpeg) == jpeg.size());
        }
        canvas->importDroppedUrls({QUrl::fromLocalFile(jpegPath)}, QPointF(0, 0));
        QTRY_COMPARE(boardImages().size(), size_t(1));
        MovableImageItem *original = boardImages().front();
        QCOMPARE(original->encodedBytes, jpeg);
        canvas->scene->clearSelection();
        original->setSelected(true);
        pressKeys(window.get(), Qt::Key_C, Qt::ControlModifier);
        QTRY_VERIFY(fullyPublished());

        const QString saved = temp->filePath(QStringLiteral("pasted-%1.crv").arg(otherProcess));
        if (otherProcess) {
            QProcess child;
            startChild(child, QStringLiteral("pasteSave"), QStringLiteral("pastedJpegKeepsTheFileBytes:another process"), saved);
            finishChild(child);
        } else {
            pointTo(QPoint(300, 300));
            pressKeys(window.get(), Qt::Key_V, Qt::ControlModifier);
            QCOMPARE(canvas->undoStack->text(canvas->undoStack->count() - 1), QStringLiteral("Paste 1 item(s)"));
            // Only the pasted copy is saved.
            canvas->scene->clearSelection();
            original->setSelected(true);
            pressKeys(window.get(), Qt::Key_Delete, Qt::NoModifier);
            QCOMPARE(boardImages().size(), size_t(1));
            QVERIFY(boardImages().front() != original);
            SaveError error;
            QVERIFY(CrvFormat::save(saved, canvas, {}, &error));
        }

        ShownCanvas reopened;
        QVERIFY(loadWith(Loader::Blocking, saved, reopened));
        const std::vector<MovableImageItem *> images = corvana::test::boardImages(reopened);
        QCOMPARE(images.size(), size_t(1));
        QVERIFY(images.front()->uuid != original->uuid);
        QCOMPARE(images.front()->encodedFormat, QStringLiteral("jpg"));
        QCOMPARE(images.front()->encodedBytes, jpeg);
    }

    // A rotation of 1e20 and positions no board reaches, in another window's copy: the
    // items come onto the board where the pointer is, each turned within one turn, and
    // selected (the selection frame measures their angle).
    void absurdFragmentItemsComeOntoTheBoard()
    {
        if (!window)
            QSKIP("parent only");
        offerFragment(fragmentDocument(
            {{QStringLiteral("texts"), R"([{"text":"turned","rotation":1e20,"x":1e308,"y":-1e308}])"},
             {QStringLiteral("strokes"), R"([{"points":[[0,0],[40,30]],"rotation":-1e20,"x":-1e300,"y":5}])"}},
            QPointF(1e308, 1e308)));
        pointTo(QPoint(500, 350));
        const QPointF point = canvas->mapToScene(QPoint(500, 350));
        pressKeys(window.get(), Qt::Key_V, Qt::ControlModifier);

        QCOMPARE(canvas->undoStack->count(), 1);
        const QList<QGraphicsItem *> selected = canvas->scene->selectedItems();
        QCOMPARE(selected.size(), 2);
        for (QGraphicsItem *item : selected) {
            QVERIFY2(std::abs(item->rotation()) < 360.0, qPrintable(QString::number(item->rotation())));
            QVERIFY2(QLineF(item->pos(), point).length() < 1000.0,
                     qPrintable(QStringLiteral("at %1, %2").arg(item->pos().x()).arg(item->pos().y())));
        }
        QCOMPARE(boardImages().size(), size_t(2));
        QVERIFY(!canvas->hintLabel || !canvas->hintLabel->isVisible());
    }

    // Another window's copy that would make too many items, or items of too much text or
    // drawing, is refused before it is parsed: a hint says why, the board stays empty,
    // and the plain text offered beside it is not pasted instead.
    void oversizedFragmentsAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::newRow("too many notes") << QStringLiteral("notes") << QStringLiteral("too many");
        QTest::newRow("a stroke of millions of points") << QStringLiteral("stroke") << QStringLiteral("too large");
        QTest::newRow("a note of 65 MB") << QStringLiteral("text") << QStringLiteral("too large");
        // Refused from the length the document states, before its bytes are read.
        QTest::newRow("a note stated as 65 MB") << QStringLiteral("stated") << QStringLiteral("too large");
    }

    void oversizedFragmentsAreRefused()
    {
        if (!window)
            QSKIP("parent only");
        QFETCH(QString, kind);
        QFETCH(QString, why);
        QByteArray json;
        QString key;
        if (kind == QLatin1String("notes")) {
            key = QStringLiteral("texts");
            json = "[" + QByteArray("{\"text\":\"n\"},").repeated(int(CrvFragment::kMaxFragmentItems)) + "{}]";
        } else if (kind == QLatin1String("stroke")) {
            key = QStringLiteral("strokes");
            const int points = int(CrvFragment::kMaxFragmentJsonBytes / 4 / 6) + 1;
            json = "[{\"points\":[" + QByteArray("[1,1],").repeated(points) + "[1,1]]}]";
        } else {
            key = QStringLiteral("texts");
            json = "[{\"text\":\"" + QByteArray(int(CrvFragment::kMaxFragmentJsonBytes), 'a') + "\"}]";
        }
        QByteArray document;
        if (kind == QLatin1String("stated")) {
            // Another window's copy of one note, as the program writes it; the head of the
            // notes' array (a byte string of 14 bytes) is made to state 68,157,440 bytes,
            // which the document does not hold.
            CrvFragment::Fragment copy;
            copy.instance = QUuid::createUuid();
            copy.generation = 1;
            copy.data.texts.append(QJsonObject{{QStringLiteral("text"), QStringLiteral("n")}});
            document = CrvFragment::encode(copy);
            const qsizetype head = document.indexOf("\x65texts") + 6;
            QVERIFY(head > 6);
            QCOMPARE(int(quint8(document.at(head))), 0x40 + 14);
            document.replace(head, 1, QByteArray("\x5a\x04\x10\x00\x00", 5));
        } else {
            document = fragmentDocument({{key, json}});
        }
        offerFragment(document);
        json.clear();
        pointTo(QPoint(500, 350));
        pressKeys(window.get(), Qt::Key_V, Qt::ControlModifier);

        QCOMPARE(canvas->undoStack->count(), 0);
        QVERIFY(boardImages().empty());
        QVERIFY(canvas->hintLabel && canvas->hintLabel->isVisible());
        QVERIFY2(canvas->hintLabel->text().contains(why), qPrintable(canvas->hintLabel->text()));
        canvas->hideHint();
    }

    // A paste the clipboard's data cannot make, or makes only in part, says what it left
    // out and why, with the counts; nothing else on the clipboard is pasted in place of
    // another window's items it could not read. A pipe named on the clipboard is never
    // opened.
    void refusedAndTrimmedPastesSayWhatWasLeftOut_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("entries");     // the undo entries the paste makes
        QTest::addColumn<QString>("hint");    // the hint's whole text; empty: none
        QTest::addColumn<QString>("toast");   // the toast's whole text; empty: none
        const QString unreadable =
            QStringLiteral("The copied items could not be pasted: their clipboard data is damaged or incomplete.");
        const QString files = QStringLiteral("2003 copied file(s) left out: 2000 not regular file(s) (devices or "
                                             "pipes), 1 folder(s), 1 neither image nor text, 1 no longer there");
        const QString page = QStringLiteral(" image(s) of the copied page left out: a paste takes no image by its "
                                            "address - drag the image from the browser instead");
        QTest::newRow("items nested 200,000 deep") << "nested" << 0 << unreadable << "";
        QTest::newRow("notes nested 100,000 deep") << "nested notes" << 0 << unreadable << "";
        QTest::newRow("items of no bytes") << "empty" << 0 << unreadable << "";
        QTest::newRow("a page of 10,000 images") << "page" << 0 << "Nothing was pasted.\n10000" + page << "";
        QTest::newRow("a page's text and its images") << "page text" << 1 << "" << "3" + page;
        // The list itself is pasted as text then, as any text is.
        QTest::newRow("devices, pipes and others") << "files" << 1 << "" << files;
        QTest::newRow("an image among them") << "files and image" << 1 << "" << files;
    }

    void refusedAndTrimmedPastesSayWhatWasLeftOut()
    {
        if (!window)
            QSKIP("parent only");
        QFETCH(QString, kind);
        QFETCH(int, entries);
        QFETCH(QString, hint);
        QFETCH(QString, toast);
        ClipboardService::instance()->clearClones();
        std::unique_ptr<QTemporaryDir> folder;
        std::unique_ptr<FifoWatch> pipe;
        if (kind == QLatin1String("nested")) {
            const QByteArray document = deeplyNestedFragment(200000);
            QVERIFY(!document.isEmpty());
            offerFragment(document);
        } else if (kind == QLatin1String("nested notes")) {
            offerFragment(fragmentDocument({{QStringLiteral("texts"), QByteArray(100000, '[') + QByteArray(100000, ']')}}));
        } else if (kind == QLatin1String("empty")) {
            offerFragment(QByteArray());
        } else if (kind.startsWith(QLatin1String("page"))) {
            const bool withText = kind == QLatin1String("page text");
            QString html = QStringLiteral("<html><body>");
            for (int i = 0; i < (withText ? 3 : 10000); ++i)
                html += QStringLiteral("<IMG alt=\"\" src=\"https://images.example/%1.png\">").arg(i);
            auto *mime = new QMimeData;
            mime->setHtml(html + QStringLiteral("</body></html>"));
            if (withText)
                mime->setText(QStringLiteral("a caption"));
            QGuiApplication::clipboard()->setMimeData(mime);
        } else {
            folder = std::make_unique<QTemporaryDir>();
            pipe = std::make_unique<FifoWatch>(folder->filePath(QStringLiteral("pipe.png")), true);
            QVERIFY(pipe->created());
            QVERIFY(QDir(folder->path()).mkpath(QStringLiteral("folder.png")));
            QFile other(folder->filePath(QStringLiteral("notes.doc")));
            QVERIFY(other.open(QIODevice::WriteOnly) && other.write("words") == 5);
            other.close();
            QList<QUrl> urls;
            for (int i = 0; i < 1000; ++i)
                urls << QUrl::fromLocalFile(QStringLiteral("/dev/zero")) << QUrl::fromLocalFile(folder->filePath("pipe.png"));
            urls << QUrl::fromLocalFile(folder->filePath("folder.png")) << QUrl::fromLocalFile(folder->filePath("notes.doc"))
                 << QUrl::fromLocalFile(folder->filePath("gone.png"));
            if (kind == QLatin1String("files and image")) {
                const QString png = folder->filePath(QStringLiteral("picture.png"));
                QFile file(png);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(encodeImage(patternImage(QSize(48, 32), 5), "png"));
                file.close();
                urls.insert(500, QUrl::fromLocalFile(png));
            }
            auto *mime = new QMimeData;
            mime->setUrls(urls);
            QGuiApplication::clipboard()->setMimeData(mime);
        }
        QStringList toasts;
        const QMetaObject::Connection told = connect(canvas, &ImageCanvas::undoToastRequested, this,
                                                     [&toasts](const QString &text) { toasts << text; });
        const auto disconnectToasts = qScopeGuard([told] { disconnect(told); });
        canvas->hideHint();
        pointTo(QPoint(500, 350));
        pressKeys(window.get(), Qt::Key_V, Qt::ControlModifier);

        QTRY_COMPARE_WITH_TIMEOUT(canvas->undoStack->count(), entries, 30000);
        QTRY_VERIFY(!canvas->importRunning && !canvas->boardBusy());
        if (hint.isEmpty()) {
            QVERIFY(!canvas->hintLabel || !canvas->hintLabel->isVisible());
        } else {
            QVERIFY(canvas->hintLabel && canvas->hintLabel->isVisible());
            QCOMPARE(canvas->hintLabel->text(), hint);
        }
        QCOMPARE(toasts, toast.isEmpty() ? QStringList() : QStringList{toast});
        QCOMPARE(boardImages().size(), size_t(entries));
        if (kind == QLatin1String("files and image"))
            QCOMPARE(boardImages().front()->sourcePath, folder->filePath(QStringLiteral("picture.png")));
        if (kind == QLatin1String("page text"))
            QCOMPARE(dynamic_cast<MovableTextItem *>(boardImages().front())->toPlainText(), QStringLiteral("a caption"));
        if (kind == QLatin1String("files"))
            QVERIFY(dynamic_cast<MovableTextItem *>(boardImages().front())->wholeText().startsWith("file:///dev/zero\n"));
        if (pipe)
            QVERIFY(!pipe->finish()); // looked at, never opened
        canvas->hideHint();
    }

    // Another window's items whose decoding takes more than a moment show the progress
    // while it runs, and it goes once they are on the board. The decoding threads are held
    // busy until the progress shows.
    void slowDecodesShowProgress()
    {
        if (!window)
            QSKIP("parent only");
        // Another window's copy of an image, as it writes it.
        MovableImageItem *original = addImage(patternImage(QSize(64, 40), 8), QPointF(0, 0), 1);
        CrvFragment::Fragment copy = CrvFragment::fromSelection({}, {original}, QPointF(32, 20));
        copy.instance = QUuid::createUuid();
        copy.generation = 1;
        offerFragment(CrvFragment::encode(copy));
        canvas->clearCanvas();
        QVERIFY(boardImages().empty());

        // The pool the paste decodes its stills on (the global one paints the window too).
        QVERIFY(canvas->sourceCache->bornColdFloor() > 0);
        PoolHold hold(coldDecodePool());
        bool shownWhileDecoding = false;
        QTimer watch;
        watch.setInterval(20);
        connect(&watch, &QTimer::timeout, this, [&] {
            if (hold.isHeld() && canvas->progressOverlay && canvas->progressOverlay->isVisible()) {
                shownWhileDecoding = true;
                hold.letGo();
            }
        });
        watch.start();
        // Without progress the test fails instead of waiting for ever.
        QTimer safety;
        safety.setSingleShot(true);
        connect(&safety, &QTimer::timeout, this, [&hold] { hold.letGo(); });
        safety.start(30000);
        pointTo(QPoint(500, 350));
        pressKeys(window.get(), Qt::Key_V, Qt::ControlModifier);

        QVERIFY(shownWhileDecoding);
        QVERIFY(!canvas->progressOverlay->isVisible());
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(boardImages().size(), size_t(1));
        QCOMPARE(boardImages().front()->fullSize, QSize(64, 40));
    }

    // A paste reads each format of the clipboard once, however often its steps look at it:
    // another program's text of tens of megabytes would cross X at every read.
    void pasteReadsEachFormatOnce()
    {
        if (!window)
            QSKIP("parent only");
        ClipboardService::instance()->clearClones();
        auto *mime = new CountingMime;
        mime->setText(QStringLiteral("  plain words, pasted  \n"));
        QGuiApplication::clipboard()->setMimeData(mime);
        pointTo(QPoint(500, 350));
        pressKeys(window.get(), Qt::Key_V, Qt::ControlModifier);

        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(boardImages().size(), size_t(1));
        QCOMPARE(dynamic_cast<MovableTextItem *>(boardImages().front())->toPlainText(),
                 QStringLiteral("plain words, pasted"));
        QCOMPARE(mime->reads.value(QStringLiteral("text/plain")), 1);
    }

    // A text of megabytes that begins like a web address and names an animation is no
    // address: it becomes a note, not a download.
    void longTextIsNoAddress()
    {
        if (!window)
            QSKIP("parent only");
        ClipboardService::instance()->clearClones();
        const QString text = QStringLiteral("https://example.com/") + QString(int(kMaxWebUrlChars), QLatin1Char('a'))
                             + QStringLiteral(".gif");
        QGuiApplication::clipboard()->setText(text);
        pointTo(QPoint(500, 350));
        pressKeys(window.get(), Qt::Key_V, Qt::ControlModifier);

        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(boardImages().size(), size_t(1));
        auto *note = dynamic_cast<MovableTextItem *>(boardImages().front());
        QVERIFY(note);
        QCOMPARE(note->wholeText(), text);
    }

    // Text too long to lay out on the GUI thread, pasted as plain text or as another
    // window's note, becomes a note that shows its beginning and a notice of the rest,
    // and keeps the whole text for saving.
    void longTextBecomesANoteShowingItsBeginning_data()
    {
        QTest::addColumn<bool>("fragment");
        QTest::addColumn<QString>("word");
        QTest::newRow("plain text") << false << QStringLiteral("word ");
        QTest::newRow("another window's note") << true << QStringLiteral("word ");
        // Fewer characters than the limit counts bytes, but three bytes each.
        QTest::newRow("CJK plain text") << false << QStringLiteral("\u6f22\u5b57 ");
    }

    void longTextBecomesANoteShowingItsBeginning()
    {
        if (!window)
            QSKIP("parent only");
        QFETCH(bool, fragment);
        QFETCH(QString, word);
        const QString text = word.repeated(int(MovableTextItem::kMaxLaidOutTextBytes / word.toUtf8().size()) + 10)
                             + QStringLiteral("end");
        if (fragment) {
            const QJsonArray notes{QJsonObject{{QStringLiteral("text"), text}}};
            offerFragment(fragmentDocument({{QStringLiteral("texts"), QJsonDocument(notes).toJson()}}));
        } else {
            ClipboardService::instance()->clearClones();
            QGuiApplication::clipboard()->setText(text);
        }
        pointTo(QPoint(500, 350));
        pressKeys(window.get(), Qt::Key_V, Qt::ControlModifier);

        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(boardImages().size(), size_t(1));
        auto *note = dynamic_cast<MovableTextItem *>(boardImages().front());
        QVERIFY(note);
        QCOMPARE(note->wholeText(), text);
        QVERIFY(note->plainText.size() < MovableTextItem::kShownLongTextChars + 100);
        QVERIFY(note->plainText.startsWith(word + word));
        QVERIFY2(note->plainText.contains(QStringLiteral("not shown")), qPrintable(note->plainText.right(80)));
    }

    // A copied address of an animation whose server sends a few bytes at a time: while it
    // downloads, the window answers (its timers run, the pill says that the address is
    // being fetched), and Space held and let go on the X keyboard (repeating as the
    // server repeats it) reaches the board both ways; then the animation arrives at the
    // pointer sourced by its address, as one entry.
    void trickledAnimationAddressLeavesTheBoardAnswering()
    {
        if (!window)
            QSKIP("parent only");
        QVERIFY2(xdotool({QStringLiteral("version")}), "xdotool is needed for the X keyboard");
        const QByteArray gif = solidColourGifFrames(QSize(24, 16), {Qt::red, Qt::green, Qt::blue});
        LocalHttpServer server;
        LocalHttpServer::Reply reply;
        reply.body = gif;
        reply.contentType = "image/gif";
        // About five seconds for the whole body.
        reply.trickleBytes = int(gif.size() / 50) + 1;
        reply.trickleIntervalMs = 100;
        const QString path = QStringLiteral("/slow/cat.gif");
        server.setReply(path, reply);
        const QString address = server.url(path);
        QGuiApplication::clipboard()->setText(address);
        const auto downloading = [&] { return !canvas->webFetchers.isEmpty() && server.bodyBytesSent(path) < gif.size(); };

        canvas->setFocus();
        QTRY_VERIFY(window->isActiveWindow() && canvas->hasFocus());
        const QPoint at(500, 350);
        QVERIFY(xPointerTo(canvas->viewport(), at));
        QTRY_COMPARE(canvas->viewport()->mapFromGlobal(QCursor::pos()), at);
        const QPointF point = canvas->mapToScene(at);
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ticks += downloading() ? 1 : 0; });
        ticker.start(20);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")}));

        QTRY_VERIFY_WITH_TIMEOUT(canvas->downloadPill->isVisible(), 5000);
        QVERIFY(downloading());
        QCOMPARE(canvas->downloadPill->text(), QStringLiteral("Downloading image…"));
        QVERIFY(ticks > 0);
        {
            KeyReleaseCounter repeats(canvas, Qt::Key_Space);
            HeldXKey space(QStringLiteral("space"));
            QTRY_VERIFY(canvas->spaceHeld);
            QTRY_VERIFY_WITH_TIMEOUT(repeats.count >= 3, 5000);
            QVERIFY(downloading());
            QVERIFY(space.release());
            QTRY_VERIFY(!canvas->spaceHeld);
            QVERIFY(downloading());
        }

        QTRY_COMPARE_WITH_TIMEOUT(boardImages().size(), size_t(1), 20000);
        ticker.stop();
        auto *animation = dynamic_cast<AnimatedImageItem *>(boardImages().front());
        QVERIFY(animation);
        QCOMPARE(animation->frames.size(), 3);
        QCOMPARE(animation->sourcePath, address);
        QCOMPARE(animation->sceneBoundingRect().center(), point);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Paste 1 item(s)"));
        QTRY_VERIFY(!canvas->downloadPill->isVisible());
        QVERIFY(!canvas->spaceHeld);
        QVERIFY(canvas->heldHoldKeys.isEmpty());
        QCOMPARE(server.requestCount(path), 1);
    }

    void pngFromAnotherProgramIsSourcedClipboard()
    {
        if (childRole() == QLatin1String("offerPng")) {
            childOfferPng();
            return;
        }
        if (!window)
            QSKIP("parent only");
        ClipboardService::instance()->clearClones();
        QProcess child;
        const QString endFile = temp->filePath(QStringLiteral("end-offer"));
        startChild(child, QStringLiteral("offerPng"), QStringLiteral("pngFromAnotherProgramIsSourcedClipboard"),
                   endFile);
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("\nset\n")
                                     || child.state() == QProcess::NotRunning,
                                 60000);
        QVERIFY2(said.contains("\nset\n"), said.constData());
        QTRY_VERIFY(!QGuiApplication::clipboard()->ownsClipboard());

        pointTo(QPoint(500, 350));
        const QPointF point = canvas->mapToScene(QPoint(500, 350));
        pressKeys(window.get(), Qt::Key_V, Qt::ControlModifier);
        QFile end(endFile);
        QVERIFY(end.open(QIODevice::WriteOnly));
        end.close();
        finishChild(child);

        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Paste 1 item(s)"));
        const std::vector<MovableImageItem *> images = boardImages();
        QCOMPARE(images.size(), size_t(1));
        QCOMPARE(images.front()->sourcePath, QStringLiteral("clipboard"));
        QCOMPARE(images.front()->sceneBoundingRect().center(), point);
        QCOMPARE(images.front()->sourceImage().convertToFormat(QImage::Format_ARGB32),
                 patternImage(QSize(64, 40), 61).convertToFormat(QImage::Format_ARGB32));
    }
};

CORVANA_TEST_MAIN(TestPasteGl)
#include "tst_paste_gl.moc"
