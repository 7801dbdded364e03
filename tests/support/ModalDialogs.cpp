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
