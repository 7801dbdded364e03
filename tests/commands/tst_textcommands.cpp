// The undo commands of notes and titles: each gives back exactly the state before on
// undo and the state after on redo, through the canvas's own push path and undo stack.

#include "TestMain.h"

#include "BoardFixtures.h"
#include "canvas/ImageCanvas.h"
#include "commands/TextCommands.h"
#include "items/MovableTextItem.h"

#include <QUndoStack>

using corvana::test::solidImage;

namespace {

// Everything a text command may touch on one note.
struct NoteState {
    QString html;
    bool wrapEnabled = false;
    double wrapWidth = 0.0;
    QRectF bounds;
    QColor bgColor;
    bool linksEnabled = true;
    QString titleAlignment;
    QPointF pos;
    QPointF titleOffset;

    bool operator==(const NoteState &o) const
    {
        return html == o.html && wrapEnabled == o.wrapEnabled && wrapWidth == o.wrapWidth && bounds == o.bounds
            && bgColor == o.bgColor && linksEnabled == o.linksEnabled && titleAlignment == o.titleAlignment
            && pos == o.pos && titleOffset == o.titleOffset;
    }
};

NoteState stateOf(const MovableTextItem *note)
{
    return {note->toHtml(),     note->wrapEnabled,    note->wrapWidth,      note->bounds, note->bgColor,
            note->linksEnabled, note->titleAlignment, note->pos(),          note->titleOffset};
}

char *toString(const NoteState &s)
{
    return qstrdup(QStringLiteral("wrap %1/%2 bounds (%3,%4 %5x%6) bg %7 links %8 align %9 pos (%10,%11) "
                                  "offset (%12,%13) html %14")
                       .arg(s.wrapEnabled).arg(s.wrapWidth).arg(s.bounds.x()).arg(s.bounds.y())
                       .arg(s.bounds.width()).arg(s.bounds.height()).arg(s.bgColor.name(QColor::HexArgb))
                       .arg(s.linksEnabled).arg(s.titleAlignment).arg(s.pos.x()).arg(s.pos.y())
                       .arg(s.titleOffset.x()).arg(s.titleOffset.y()).arg(s.html.size())
                       .toUtf8().constData());
}

// A registered note with the text.
MovableTextItem *addNote(ImageCanvas &canvas, const QString &text, QPointF pos)
{
    auto *note = new MovableTextItem(text);
    note->setPos(pos);
    canvas.addItem(note);
    return note;
}

} // namespace

class TestTextCommands : public QObject
{
    Q_OBJECT
private slots:
    // Each row changes two notes (one of them a title) the way its verb does, pushes the
    // command, and checks the entry's text, that the push kept the change as made, and
    // that undo, redo and undo again give back exactly each side.
    void commandsRestoreExactly_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expectedText");
        QTest::newRow("edit") << "edit" << "Edit text";
        QTest::newRow("wrap on") << "wrapOn" << "Adjust Text Wrap";
        QTest::newRow("wrap width") << "wrapWidth" << "Adjust Text Wrap";
        QTest::newRow("background") << "bg" << "Text Background Color";
        QTest::newRow("background back to preference") << "bgReset" << "Text Background Color";
        QTest::newRow("title alignment") << "align" << "Title Alignment";
        QTest::newRow("links off") << "linksOff" << "Toggle Text Links";
        QTest::newRow("links on") << "linksOn" << "Toggle Text Links";
    }
    void commandsRestoreExactly()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expectedText);
        ImageCanvas canvas;
        auto *host = new MovableImageItem(solidImage(QSize(400, 120)));
        host->setPos(-50, 300);
        host->setRotation(12);
        canvas.addItem(host);

        MovableTextItem *title = addNote(canvas, QStringLiteral("A caption with www.example.com in it"), QPointF());
        title->setRotation(host->rotation());
        title->attachTo(host);
        title->repositionTitle();
        MovableTextItem *note = addNote(canvas, QStringLiteral("Second note, a little longer than the first"),
                                        QPointF(600, -40));
        note->setHtml(QStringLiteral("<p>Second <b>note</b>, <span style=\"color:#ff2040\">red</span> and "
                                     "<i>longer</i> than the first one here</p>"));
        // The document as the note writes it back: HTML a note has parsed once reads
        // back unchanged.
        note->setHtml(note->toHtml());
        title->setHtml(title->toHtml());
        if (kind == QLatin1String("wrapOn"))
            note->setWrapWidth(60); // wrapped once before, at that width
        if (kind == QLatin1String("wrapWidth"))
            note->setWrapEnabled(true);
        if (kind == QLatin1String("bgReset"))
            note->setBackgroundColor(QColor(20, 200, 90, 180));
        if (kind == QLatin1String("linksOn")) {
            title->linksEnabled = false;
            note->linksEnabled = false;
        }
        const NoteState titleBefore = stateOf(title);
        const NoteState noteBefore = stateOf(note);
        const int serialBefore = note->contentSerial();

        QUndoCommand *cmd = nullptr;
        if (kind == QLatin1String("edit")) {
            const QString old = note->toHtml();
            note->setHtml(QStringLiteral("<p>Replaced <u>text</u> of the <b>second</b> note</p>"));
            note->setHtml(note->toHtml());
            cmd = new EditTextCommand(note, old, note->toHtml());
        } else if (kind == QLatin1String("wrapOn") || kind == QLatin1String("wrapWidth")) {
            const bool oldWrap = note->wrapEnabled;
            const double oldWidth = note->wrapWidth;
            note->setWrapWidth(90.5);
            note->setWrapEnabled(true);
            cmd = new AdjustTextWrapCommand(&canvas, note, oldWrap, oldWidth, true, 90.5);
        } else if (kind == QLatin1String("bg") || kind == QLatin1String("bgReset")) {
            const QColor color = kind == QLatin1String("bg") ? QColor(200, 10, 30, 220) : QColor();
            std::vector<SetTextBgColorCommand::Entry> entries{{title, title->bgColor}, {note, note->bgColor}};
            title->setBackgroundColor(color);
            note->setBackgroundColor(color);
            cmd = new SetTextBgColorCommand(&canvas, std::move(entries), color);
        } else if (kind == QLatin1String("align")) {
            std::vector<TitleAlignmentCommand::Entry> entries{{title, title->titleAlignment}};
            title->titleAlignment = QStringLiteral("right");
            title->repositionTitle();
            cmd = new TitleAlignmentCommand(std::move(entries), QStringLiteral("right"));
        } else {
            // The links toggle is made by its command's first redo, one note per command.
            const bool on = kind == QLatin1String("linksOn");
            canvas.undoStackPtr()->beginMacro(QStringLiteral("both"));
            canvas.pushUndoCommand(new ToggleTextLinksCommand(&canvas, title, !on, on));
            cmd = new ToggleTextLinksCommand(&canvas, note, !on, on);
            QCOMPARE(note->linksEnabled, !on); // built, not yet pushed: nothing changed
        }
        QCOMPARE(cmd->text(), expectedText);
        const bool macro = canvas.undoStackPtr()->index() == 0 && kind.startsWith(QLatin1String("links"));
        canvas.pushUndoCommand(cmd);
        if (macro)
            canvas.endUndoMacro();
        QCOMPARE(canvas.undoStackPtr()->count(), 1);

        const NoteState titleAfter = stateOf(title);
        const NoteState noteAfter = stateOf(note);
        // The change is there, and the rows that change a note change it visibly.
        QVERIFY(!(titleAfter == titleBefore) || !(noteAfter == noteBefore));
        if (kind != QLatin1String("align"))
            QVERIFY(note->contentSerial() > serialBefore);
        if (kind.startsWith(QLatin1String("links")))
            QCOMPARE(note->linksEnabled, kind == QLatin1String("linksOn"));

        canvas.undoStackPtr()->undo();
        QCOMPARE(stateOf(title), titleBefore);
        QCOMPARE(stateOf(note), noteBefore);
        canvas.undoStackPtr()->redo();
        QCOMPARE(stateOf(title), titleAfter);
        QCOMPARE(stateOf(note), noteAfter);
        canvas.undoStackPtr()->undo();
        QCOMPARE(stateOf(title), titleBefore);
        QCOMPARE(stateOf(note), noteBefore);
    }

    // Pushing a recording command does not apply it again: what the caller left on the
    // board stays, even where it differs from the command's new side.
    void recordingCommandsSkipTheirFirstRedo()
    {
        ImageCanvas canvas;
        auto *host = new MovableImageItem(solidImage(QSize(300, 80)));
        canvas.addItem(host);
        MovableTextItem *title = addNote(canvas, QStringLiteral("Title"), QPointF());
        title->attachTo(host);
        title->repositionTitle();
        const NoteState before = stateOf(title);

        canvas.pushUndoCommand(new EditTextCommand(title, title->toHtml(), QStringLiteral("<p>other</p>")));
        canvas.pushUndoCommand(new AdjustTextWrapCommand(&canvas, title, false, 0, true, 40));
        canvas.pushUndoCommand(new TitleAlignmentCommand({{title, QStringLiteral("center")}}, QStringLiteral("left")));
        canvas.pushUndoCommand(new SetTextBgColorCommand(&canvas, {{title, QColor()}}, QColor(Qt::red)));
        QCOMPARE(canvas.undoStackPtr()->count(), 4);
        QCOMPARE(stateOf(title), before);

        // A later redo does apply the recorded new side.
        canvas.undoStackPtr()->undo();
        canvas.undoStackPtr()->redo();
        QCOMPARE(title->bgColor, QColor(Qt::red));
        canvas.undoStackPtr()->setIndex(1);
        canvas.undoStackPtr()->setIndex(2);
        QVERIFY(title->wrapEnabled);
        QCOMPARE(title->wrapWidth, 40.0);
    }

    // A right-aligned title of an image 400 wide at the image's scale ends at the image's
    // right edge; undo centres it again, both following the rotated, scaled host.
    void titleAlignmentPlacesTheTitleOnTheHost()
    {
        ImageCanvas canvas;
        auto *host = new MovableImageItem(solidImage(QSize(400, 100)));
        host->setPos(120, 80);
        host->setScale(1.5);
        host->setRotation(30);
        canvas.addItem(host);
        MovableTextItem *title = addNote(canvas, QStringLiteral("Right"), QPointF());
        title->setScale(1.5);
        title->setRotation(30);
        title->attachTo(host);
        title->repositionTitle();

        const auto boxInHost = [&] {
            return host->mapFromScene(title->mapToScene(title->bounds)).boundingRect();
        };
        QCOMPARE(boxInHost().center().x() + 1, 200.0 + 1);

        std::vector<TitleAlignmentCommand::Entry> entries{{title, title->titleAlignment}};
        title->titleAlignment = QStringLiteral("right");
        title->repositionTitle();
        canvas.pushUndoCommand(new TitleAlignmentCommand(std::move(entries), QStringLiteral("right")));
        QVERIFY(qAbs(boxInHost().right() - 400.0) < 1e-6);

        canvas.undoStackPtr()->undo();
        QCOMPARE(title->titleAlignment, QStringLiteral("center"));
        QVERIFY(qAbs(boxInHost().center().x() - 200.0) < 1e-6);
        canvas.undoStackPtr()->redo();
        QCOMPARE(title->titleAlignment, QStringLiteral("right"));
        QVERIFY(qAbs(boxInHost().right() - 400.0) < 1e-6);
    }

    // While the board is locked the push path refuses the links toggle unrun.
    void lockedBoardRefusesTheLinksToggle()
    {
        ImageCanvas canvas;
        MovableTextItem *note = addNote(canvas, QStringLiteral("see www.example.com"), QPointF());
        canvas.canvasLocked = true;
        canvas.applyCanvasLock();
        const int serial = note->contentSerial();
        canvas.pushUndoCommand(new ToggleTextLinksCommand(&canvas, note, true, false));
        QVERIFY(note->linksEnabled);
        QCOMPARE(note->contentSerial(), serial);
        QCOMPARE(canvas.undoStackPtr()->count(), 0);
    }
};

CORVANA_TEST_MAIN(TestTextCommands)
#include "tst_textcommands.moc"
