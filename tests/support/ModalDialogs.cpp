/*
 * Watches for modal windows from the event loop, because a dialog's own loop blocks the code that
 * opened it. Pollers are kept in one shared list so that a cleanup can drop them, UnexpectedModal
 * closes whatever turns up, and the condition builders return functions for a caller to poll. A
 * window that activeWindowIs notes through a QPointer is what closedOrHidden can later ask about.
 */
#include "ModalDialogs.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLineEdit>
#include <QtTest/QtTest>

namespace corvana::test {

QList<QPointer<QTimer>> &pendingPollers()
{
    static QList<QPointer<QTimer>> pollers;
    return pollers;
}

void dropPendingPollers()
{
    // A poller that has answered deletes itself, which nulls its QPointer, and deleting null does
    // nothing.
    for (const QPointer<QTimer> &poller : pendingPollers())
        delete poller.data();
    pendingPollers().clear();
}

UnexpectedModal::UnexpectedModal()
{
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            seen.append(modal->windowTitle());
            modal->close();
        }
    });
    timer.start();
}

std::function<bool()> activeWindowIs(const QString &className, const QString &title, QPointer<QWidget> *into)
{
    return [className, title, into] {
        QWidget *active = QApplication::activeWindow();
        // inherits also accepts subclasses. `into` is written only on a full match and must
        // outlive the returned function.
        if (!active || !active->isVisible() || !active->inherits(qPrintable(className))
            || (!title.isEmpty() && active->windowTitle() != title))
            return false;
        *into = active;
        return true;
    };
}

std::function<bool()> closedOrHidden(const QPointer<QWidget> *which)
{
    // A destroyed window nulls the QPointer and counts as closed; so does a pointer in which
    // nothing was noted yet.
    return [which] { return !*which || !(*which)->isVisible(); };
}

std::function<bool()> unsavedChangesAsked(QPointer<QWidget> *into)
{
    return activeWindowIs(QStringLiteral("QMessageBox"), QStringLiteral("Unsaved Changes"), into);
}

void typeNameAndReturn(QFileDialog *dialog, const QString &name)
{
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    // As a user's typing: the dialog is the active window and the field has the focus
    // (Qt's dialog only drops a list selection matching earlier text while it does).
    QApplication::setActiveWindow(dialog);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, name);
    QTest::keyClick(edit, Qt::Key_Return);
}

QPoint closerCentre(QWidget *dialog, const QString &closer)
{
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
        // The search also finds buttons of child windows opened over `dialog`; their window()
        // tells them apart.
        if (!button->isVisible() || button->window() != dialog)
            continue;
        const bool match = closer == QLatin1String("cross") ? button->inherits("CloseButton")
                                                            : button->text().remove(QLatin1Char('&')) == closer;
        if (match)
            return button->mapToGlobal(button->rect().center());
    }
    return QPoint();
}

} // namespace corvana::test
