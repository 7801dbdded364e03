// Copy, cut and duplicate by their keys in a shown main window on xcb, and the clipboard
// between processes: the test starts itself again as "another program" (a second process
// on the same X display) that pastes, reads the image or takes the clipboard over.
#include "TestMain.h"

#include "BoardLoading.h"
#include "DecodeThreadLog.h"
#include "GlDriverPin.h"
#include "TestImages.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "project/CrvFragment.h"
#include "project/ProgressOverlay.h"
#include "transfer/ClipboardService.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QFile>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QTemporaryDir>
#include <QUndoStack>

#include <algorithm>
#include <memory>

#include <poll.h>
#include <unistd.h>

using namespace corvana::test;

namespace {

// Names the part a child process plays; startChild() sets it, and the process that runs the tests
// proper must not have it set.
const char *const kRoleVariable = "CORVANA_CLIPBOARD_CHILD";
// Path of the file in which a child leaves its result for the parent to read.
const char *const kOutputVariable = "CORVANA_CLIPBOARD_OUT";

QString childRole()
{
    return qEnvironmentVariable(kRoleVariable);
}

QString uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces);
}

// Stands in for the image bytes in the child's JSON: equal hashes on both sides show that the
// encoded bytes crossed unchanged, without writing them out.
QString bytesHash(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// True once the clipboard offers both the board fragment and the PNG. The tests poll it after a
// copy or cut, because the formats need not all be there when the key press returns; a child
// started earlier could find only part of them.
bool fullyPublished()
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return mime && mime->hasFormat(QString::fromLatin1(CrvFragment::kMimeType))
           && mime->hasFormat(QStringLiteral("image/png"));
}

void writeJson(const QJsonObject &obj)
{
    // A file that cannot be opened is passed over silently here. The parent notices, since its own
    // opening of the result then fails.
    QFile out(qEnvironmentVariable(kOutputVariable));
    if (out.open(QIODevice::WriteOnly))
        out.write(QJsonDocument(obj).toJson());
}

// ---- the other process ----

// Pastes the clipboard's board items at the scene origin and reports what arrived.
void childPaste()
{
    // A bare canvas without a main window is enough to paste into. The origin is a fixed point,
    // from which the parent works out where the group has to land.
    ImageCanvas canvas;
    const CrvFragment::Pasted pasted = ClipboardService::instance()->paste(&canvas, QPointF(0, 0));
    QJsonArray groups;
    for (GroupItem *group : pasted.groups) {
        QJsonArray members;
        for (MovableImageItem *member : group->memberImageItems()) {
            // pos() and rotation() of a member are relative to its group, so they can be compared
            // with the originals directly, although the group itself lands elsewhere.
            members.append(QJsonObject{{"uuid", uuidText(member->uuid)},
                                       {"x", member->pos().x()},
                                       {"y", member->pos().y()},
                                       {"rotation", member->rotation()},
                                       {"bytes", bytesHash(member->encodedBytes)},
                                       {"format", member->encodedFormat}});
        }
        QJsonArray titles;
        for (MovableTextItem *title : group->titles) {
            titles.append(QJsonObject{{"text", title->wholeText()},
                                      {"uuid", uuidText(title->uuid)},
                                      {"x", title->titleOffset.x()},
                                      {"y", title->titleOffset.y()},
                                      {"onBoard", title->scene() == canvas.scene}});
        }
        groups.append(QJsonObject{{"uuid", uuidText(group->uuid)},
                                  {"x", group->pos().x()},
                                  {"y", group->pos().y()},
                                  {"rotation", group->rotation()},
                                  {"scale", group->scale()},
                                  {"members", members},
                                  {"titles", titles}});
    }
    writeJson(QJsonObject{{"groups", groups},
                          {"items", int(pasted.items.size())},
                          {"titleLinks", int(pasted.titleLinks.size())}});
}

// Reads the clipboard as any program would: the "image/png" bytes.
void childReadPng()
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    QFile out(qEnvironmentVariable(kOutputVariable));
    // The file is opened only when a PNG is on offer. Otherwise none is written, the parent loads
    // a null image, and its size check fails.
    if (mime && mime->hasFormat(QStringLiteral("image/png")) && out.open(QIODevice::WriteOnly))
        out.write(mime->data(QStringLiteral("image/png")));
}

// Takes the clipboard over, says so, and holds it until told to end.
void childSetText()
{
    QGuiApplication::clipboard()->setText(QStringLiteral("from another program"));
    QFile out;
    out.open(stdout, QIODevice::WriteOnly);
    // The parent waits for this line before it goes on, and stdout is a pipe there: without the
    // flush the text could stay in the buffer while both processes wait for each other.
    out.write("set\n");
    out.flush();
    QFile in;
    in.open(stdin, QIODevice::ReadOnly);
    // readLine() blocks until the parent sends a line, and closing the pipe ends the loop as well,
    // so the child does not outlive a parent that has gone.
    while (!in.atEnd() && in.readLine().trimmed() != "end")
        QCoreApplication::processEvents();
}

// Puts a large grey PNG on the clipboard as "image/png" (as a browser or an image editor
// does), says so, and serves it until told to end.
void childSetPng()
{
    auto *mime = new QMimeData;
    // The parent checks this very size and grey level after its paste, so the two places have to
    // change together.
    mime->setData(QStringLiteral("image/png"), pngBomb(QSize(3000, 2000), 0x40));
    QGuiApplication::clipboard()->setMimeData(mime);
    QFile out;
    out.open(stdout, QIODevice::WriteOnly);
    out.write("set\n");
    out.flush();
    // Serving the data takes the event loop: stdin is only looked at when it has a line.
    QByteArray said;
    // The input is gathered across reads because a pipe may deliver "end" in pieces, such as "en"
    // and then "d".
    while (!said.contains("end")) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        pollfd input{0, POLLIN, 0};
        // Waits at most 10 ms for input, after at most about 10 ms of events, so a request for the
        // image data is never kept waiting long by a silent stdin.
        if (poll(&input, 1, 10) > 0) {
            char buffer[64];
            const ssize_t got = read(0, buffer, sizeof buffer);
            // 0 means that the parent closed the pipe and a negative value that reading failed;
            // either way no "end" can come any more.
            if (got <= 0)
                break;
            said.append(buffer, got);
        }
    }
}

} // namespace

// Runs in two kinds of process. In the parent, one main window serves all the tests, and some of
// them start this program again with a role. In such a child `window` stays null, and the test
// function named on its command line plays the role and returns before any of the parent's steps.
// The set-up and clean-up functions therefore have to cope with a null window.
class TestClipboardGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    // Taken from `window` and not owned here; it stays null in a child and must not be used after
    // the window is reset.
    ImageCanvas *canvas = nullptr;
    std::unique_ptr<QTemporaryDir> temp;

    // Starts this test program again as another process playing `role`; the test
    // function `function` of that process plays it.
    void startChild(QProcess &child, const QString &role, const QString &function, const QString &output)
    {
        // Starts from the parent's own environment, so that the child keeps what it needs to reach
        // the same X display; only the two variables are added.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kRoleVariable), role);
        env.insert(QString::fromLatin1(kOutputVariable), output);
        child.setProcessEnvironment(env);
        // Only stderr is passed straight through. Stdout stays readable from `child`, since the
        // tests wait for the "set" line on it and finishChild() shows it on failure.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), corvana::test::testProcessArguments({function}));
        QVERIFY(child.waitForStarted());
    }

    // Runs the other process to its end while this one keeps serving the clipboard.
    void finishChild(QProcess &child)
    {
        // The wait has to turn the event loop: an X clipboard's data is handed out by its owner on
        // request. A blocking waitForFinished() would leave a pasting child without an answer, and
        // both would wait until the time ran out.
        QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, 120000);
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 child.readAllStandardOutput().constData());
    }

    // Activates the window and focuses the canvas first, so that the shortcut finds the board in
    // charge whatever the test before left focused. The key is a Qt event made in this process,
    // not input from the X server.
    void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        QApplication::setActiveWindow(window.get());
        canvas->setFocus();
        QTest::keyClick(canvas, key, modifiers);
    }

    MovableImageItem *addImage(const QImage &pixels, QPointF pos, double z)
    {
        auto *item = new MovableImageItem(pixels);
        item->setPos(pos);
        item->setZValue(z);
        canvas->addItem(item);
        return item;
    }

    // Replaces the selection instead of adding to it, so a copy, cut or duplicate that follows
    // acts on exactly these items.
    void select(const QList<QGraphicsItem *> &items)
    {
        canvas->scene->clearSelection();
        for (QGraphicsItem *item : items)
            item->setSelected(true);
    }

private slots:
    void initTestCase()
    {
        // A child gets no main window. Leaving `window` null is also what makes init() and
        // cleanupTestCase() return early there.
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
        // The service is a singleton and outlives the window, so its held clones are dropped, and
        // the undo stack emptied, while the window and its canvas still exist.
        ClipboardService::instance()->clearClones();
        canvas->undoStack->clear();
        window.reset();
        pinLoadedGlDrivers();
    }

    void init()
    {
        if (!window)
            return;
        // Gives each test an empty board. The paste test relies on it when it waits for exactly
        // one image.
        canvas->clearCanvas();
    }

    void cutIsOneUndoEntry()
    {
        if (!window)
            QSKIP("parent only");
        MovableImageItem *a = addImage(patternImage(QSize(80, 60), 1), QPointF(0, 0), 1);
        MovableImageItem *b = addImage(patternImage(QSize(80, 60), 2), QPointF(200, 0), 2);
        select({a, b});
        // Taken after the set-up, so that whatever building the board may have left on the stack
        // is not counted. The two images together must then add one entry, not one each.
        const int before = canvas->undoStack->count();
        pressKey(Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(canvas->undoStack->count(), before + 1);
        QCOMPARE(canvas->undoStack->text(canvas->undoStack->count() - 1), QStringLiteral("Cut"));
        // The cut takes the items off the scene but must not delete them: these pointers are still
        // used here, and after the undo the very same objects have to be back on the board.
        QVERIFY(!a->scene() && !b->scene());
        QVERIFY(ClipboardService::instance()->hasHeldClones());
        QTRY_VERIFY(fullyPublished());
        canvas->undoStack->undo();
        QCOMPARE(a->scene(), canvas->scene);
        QCOMPARE(b->scene(), canvas->scene);
    }

    // The copies share the gap between the selection and the next item above evenly. One copy
    // between 4 and 5 gets 4.5; two divide the gap into three parts and get 4 + 1/3 and 4 + 2/3.
    // With nothing above, the copy goes one higher: 7 gives 8, and the item at 2 plays no part.
    void duplicateStacksCopiesJustAbove_data()
    {
        QTest::addColumn<QList<double>>("selectedZ");
        QTest::addColumn<QList<double>>("otherZ");
        QTest::addColumn<QList<double>>("copiesZ");
        QTest::newRow("under a sibling at 5") << QList<double>{4} << QList<double>{5} << QList<double>{4.5};
        QTest::newRow("two at 4 under 5") << QList<double>{4, 4} << QList<double>{5}
                                          << QList<double>{4 + 1.0 / 3, 4 + 2.0 / 3};
        QTest::newRow("topmost at 7") << QList<double>{7} << QList<double>{2} << QList<double>{8};
    }

    void duplicateStacksCopiesJustAbove()
    {
        if (!window)
            QSKIP("parent only");
        QFETCH(QList<double>, selectedZ);
        QFETCH(QList<double>, otherZ);
        QFETCH(QList<double>, copiesZ);
        QList<QGraphicsItem *> selected;
        for (int i = 0; i < selectedZ.size(); ++i)
            selected.append(addImage(patternImage(QSize(50, 40), i), QPointF(70.0 * i, 0), selectedZ.at(i)));
        for (int i = 0; i < otherZ.size(); ++i)
            addImage(patternImage(QSize(50, 40), 9), QPointF(30.0 * i, 20), otherZ.at(i));
        select(selected);
        const int before = canvas->undoStack->count();
        pressKey(Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(canvas->undoStack->count(), before + 1);
        // The old count is the index of the new entry: with 3 entries before, the duplicate is
        // number 3 counted from 0.
        QCOMPARE(canvas->undoStack->text(before), QStringLiteral("Duplicate %1 item(s)").arg(selectedZ.size()));
        // The copies are the new selection, in the order of their originals.
        QList<QGraphicsItem *> copies = canvas->scene->selectedItems();
        QCOMPARE(copies.size(), copiesZ.size());
        // selectedItems() promises no order. The originals stand at x = 0, 70, 140 and so on, and
        // copies keep their positions, so sorting by x pairs copy i with original i.
        std::sort(copies.begin(), copies.end(), [](QGraphicsItem *l, QGraphicsItem *r) { return l->pos().x() < r->pos().x(); });
        for (int i = 0; i < copies.size(); ++i) {
            QVERIFY(!selected.contains(copies.at(i)));
            QCOMPARE(copies.at(i)->pos(), selected.at(i)->pos());
            // Compared with a tolerance because thirds have no exact binary form, and another way
            // of computing them may differ in the last digits.
            QVERIFY2(qAbs(copies.at(i)->zValue() - copiesZ.at(i)) < 1e-9, qPrintable(QString::number(copies.at(i)->zValue())));
        }
    }

    void rotatedScaledGroupTravelsToAnotherProcess()
    {
        // The role has to be looked at before the window: a child has no window, so the check
        // below would skip the test there and nothing would be written.
        if (childRole() == QLatin1String("paste")) {
            childPaste();
            return;
        }
        if (!window)
            QSKIP("parent only");
        auto *group = new GroupItem(canvas);
        canvas->scene->addItem(group);
        QList<MovableImageItem *> members;
        for (int i = 0; i < 2; ++i) {
            // The image is made from real JPEG bytes, which are then set as its encoded source.
            // The child's hash can match only if those bytes travel as they are, since encoding
            // the picture anew would in general give others.
            const QByteArray jpeg = encodeImage(patternImage(QSize(120, 90), 20 + i), "jpg", 92);
            MovableImageItem *member = addImage(QImage::fromData(jpeg), QPointF(), 1 + i);
            member->setEncodedSource(jpeg, QStringLiteral("jpg"));
            member->setParentItem(group);
            // These are coordinates within the group: the members sit at (30, 0) and (170, 15),
            // turned by 0 and 5 degrees. Moving, turning and scaling the group afterwards leaves
            // these values alone.
            member->setPos(30.0 + 140 * i, 15.0 * i);
            member->setRotation(5.0 * i);
            members.append(member);
        }
        group->setPos(-150, 60);
        group->setRotation(33);
        group->setScale(1.6);
        group->relayoutNow();
        canvas->addGroupItem(group);
        auto *title = new MovableTextItem(QStringLiteral("Group title"));
        canvas->addItem(title);
        title->setRotation(group->rotation());
        title->attachTo(group);
        title->repositionTitle();
        select({group});
        pressKey(Qt::Key_C, Qt::ControlModifier);
        QTRY_VERIFY(fullyPublished());

        const QString output = temp->filePath("pasted.json");
        QProcess child;
        startChild(child, "paste", "rotatedScaledGroupTravelsToAnotherProcess", output);
        finishChild(child);
        QFile in(output);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QJsonObject pasted = QJsonDocument::fromJson(in.readAll()).object();
        // Nothing may arrive as a loose item: the members belong to the group and are reported
        // there.
        QCOMPARE(pasted.value("items").toInt(), 0);
        const QJsonArray groups = pasted.value("groups").toArray();
        QCOMPARE(groups.size(), 1);
        const QJsonObject g = groups.at(0).toObject();
        // Pasted at the origin: the copied bounds' centre lands there.
        const QPointF centre = group->sceneBoundingRect().center();
        // The paste shifts the group by minus the centre of its bounds. With a centre at (100,
        // 50), say, a group at (-150, 60) would land at (-250, 10). Rotation and scale are not
        // touched by the shift.
        QCOMPARE(g.value("x").toDouble(), group->pos().x() - centre.x());
        QCOMPARE(g.value("y").toDouble(), group->pos().y() - centre.y());
        QCOMPARE(g.value("rotation").toDouble(), 33.0);
        QCOMPARE(g.value("scale").toDouble(), 1.6);
        // A paste makes new items, so the group must not keep the original's uuid; the title and
        // the members are held to the same rule below.
        QVERIFY(g.value("uuid").toString() != uuidText(group->uuid));
        // The title came along, attached to the new group at its offset.
        QCOMPARE(pasted.value("titleLinks").toInt(), 1);
        const QJsonArray titles = g.value("titles").toArray();
        QCOMPARE(titles.size(), 1);
        const QJsonObject t = titles.at(0).toObject();
        QCOMPARE(t.value("text").toString(), title->wholeText());
        QVERIFY(t.value("onBoard").toBool());
        QVERIFY(t.value("uuid").toString() != uuidText(title->uuid));
        QVERIFY(qAbs(t.value("x").toDouble() - title->titleOffset.x()) < 1e-6);
        QVERIFY(qAbs(t.value("y").toDouble() - title->titleOffset.y()) < 1e-6);
        const QJsonArray pastedMembers = g.value("members").toArray();
        QCOMPARE(pastedMembers.size(), members.size());
        for (int i = 0; i < members.size(); ++i) {
            const QJsonObject m = pastedMembers.at(i).toObject();
            QCOMPARE(m.value("x").toDouble(), members.at(i)->pos().x());
            QCOMPARE(m.value("y").toDouble(), members.at(i)->pos().y());
            QCOMPARE(m.value("rotation").toDouble(), members.at(i)->rotation());
            QCOMPARE(m.value("bytes").toString(), bytesHash(members.at(i)->encodedBytes));
            QCOMPARE(m.value("format").toString(), QStringLiteral("jpg"));
            // Checked against both originals and not just the one at the same index, so that
            // swapped uuids would be noticed too.
            for (MovableImageItem *original : members)
                QVERIFY(m.value("uuid").toString() != uuidText(original->uuid));
        }
    }

    void otherProgramsReadTheComposedImageAsPng()
    {
        if (childRole() == QLatin1String("png")) {
            childReadPng();
            return;
        }
        if (!window)
            QSKIP("parent only");
        // Two opaque images with a gap between them: the gap travels transparent.
        const QImage left = patternImage(QSize(60, 40), 31);
        // The left image covers x from 10 to 70 and the right one from 100 to 130, both 40 high.
        // The composed image is thus 120 by 40, with the left at column 0, the right at 90, and a
        // gap in columns 60 to 89.
        const QImage right = patternImage(QSize(30, 40), 32);
        MovableImageItem *a = addImage(left, QPointF(10, 20), 1);
        MovableImageItem *b = addImage(right, QPointF(100, 20), 2);
        select({a, b});
        pressKey(Qt::Key_C, Qt::ControlModifier);
        QTRY_VERIFY(fullyPublished());

        const QString output = temp->filePath("read.png");
        QProcess child;
        startChild(child, "png", "otherProgramsReadTheComposedImageAsPng", output);
        finishChild(child);
        // Both sides of the comparisons are brought to ARGB32, so only pixel values count and not
        // the format the PNG loader picked. An unreadable file gives a null image, which the size
        // check catches.
        const QImage read = QImage(output).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(read.size(), QSize(120, 40));
        QCOMPARE(read.copy(0, 0, 60, 40), left.convertToFormat(QImage::Format_ARGB32));
        QCOMPARE(read.copy(90, 0, 30, 40), right.convertToFormat(QImage::Format_ARGB32));
        for (int y = 0; y < 40; ++y) {
            for (int x = 60; x < 90; ++x)
                QCOMPARE(qAlpha(read.pixel(x, y)), 0);
        }
    }

    // Another program's image on the clipboard, pasted by Ctrl+V: its PNG bytes come
    // over the X clipboard and are decoded on a worker (not by Qt's own image of the data,
    // which it would decode on the GUI thread); the image arrives whole as one paste.
    void anotherProgramsImageDecodesOffTheGuiThread()
    {
        if (childRole() == QLatin1String("setpng")) {
            childSetPng();
            return;
        }
        if (!window)
            QSKIP("parent only");
        QProcess child;
        startChild(child, "setpng", "anotherProgramsImageDecodesOffTheGuiThread", QString());
        QByteArray said;
        // The output is added up because it may arrive in pieces, and the newlines around "set"
        // tell the child's own line from the same letters within the log. A child that ends early
        // stops the wait at once; the check after it then fails with its output.
        QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("\nset\n")
                                     || child.state() == QProcess::NotRunning,
                                 60000);
        QVERIFY2(said.contains("\nset\n"), said.constData());
        // The child's line and the X server's notice of the new owner come by separate ways.
        // Pasting before the notice is handled could still use this process's own clipboard.
        QTRY_VERIFY(!QGuiApplication::clipboard()->ownsClipboard());

        // The decode is held until the progress bar shows: a decode longer than about a
        // second shows it.
        DecodeThreadLog decodeLog;
        decodeLog.holdDecodes();
        bool shownWhileDecoding = false;
        QTimer watch;
        watch.setInterval(20);
        // This timer is what lets the held decode go, so it has to run before the paste and needs
        // the event loop, which the wait for the image turns. If the bar never showed, the image
        // would not arrive and that wait would fail.
        connect(&watch, &QTimer::timeout, this, [&] {
            if (!shownWhileDecoding && canvas->progressOverlay->isVisible()) {
                shownWhileDecoding = true;
                decodeLog.release();
            }
        });
        watch.start();
        QWidget *const focusBefore = QApplication::focusWidget();
        QVERIFY(focusBefore);
        pressKey(Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(boardImages(*canvas).size(), size_t(1), 30000);
        MovableImageItem *item = boardImages(*canvas).front();
        QCOMPARE(item->sourcePath, QStringLiteral("clipboard"));
        QCOMPARE(item->fullSize, QSize(3000, 2000));
        // The last pixel of the bottom row shows that the image came over to its end and was not
        // cut short.
        QCOMPARE(item->sourceImage().pixel(2999, 1999), qRgb(0x40, 0x40, 0x40));
        // Comes first because a null thread, meaning that no decode was logged, would also differ
        // from the current one and pass the next check.
        QVERIFY(decodeLog.thread());
        QVERIFY(decodeLog.thread() != QThread::currentThread());
        QVERIFY(shownWhileDecoding);
        QVERIFY(!canvas->progressOverlay->isVisible());
        QCOMPARE(QApplication::focusWidget(), focusBefore); // the keys are the board's again

        child.write("end\n");
        child.closeWriteChannel();
        finishChild(child);
    }

    void anotherProgramTakingTheClipboardEndsTheHeldClones()
    {
        if (childRole() == QLatin1String("settext")) {
            childSetText();
            return;
        }
        if (!window)
            QSKIP("parent only");
        MovableImageItem *a = addImage(patternImage(QSize(60, 40), 41), QPointF(), 1);
        select({a});
        pressKey(Qt::Key_C, Qt::ControlModifier);
        QTRY_VERIFY(fullyPublished());
        // The program's own publications keep them.
        QCoreApplication::processEvents();
        // Publishing a copy changes the clipboard as well. That change must not be mistaken for
        // another program's, or the clones would be gone right after each copy.
        QVERIFY(QGuiApplication::clipboard()->ownsClipboard());
        QVERIFY(ClipboardService::instance()->hasHeldClones());

        QProcess child;
        startChild(child, "settext", "anotherProgramTakingTheClipboardEndsTheHeldClones", QString());
        // Its output also carries the test log: wait for its own line.
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("\nset\n")
                                     || child.state() == QProcess::NotRunning,
                                 60000);
        QVERIFY2(said.contains("\nset\n"), said.constData());
        // The loss of the clipboard is learnt through the event loop, some time after the child
        // has said "set", so it is waited for and not checked once.
        QTRY_VERIFY(!ClipboardService::instance()->hasHeldClones());
        // Sent only after the checks, so that the child holds the clipboard throughout. Closing
        // the channel then ends its input even if the line were missed.
        child.write("end\n");
        child.closeWriteChannel();
        finishChild(child);
    }
};

// The parent and its children all enter here, since startChild() runs this same program.
CORVANA_TEST_MAIN(TestClipboardGl)
#include "tst_clipboard_gl.moc"
