// The About box: logo, product name, maker, version and build date on one page, and the
// licences of what the program is built with on a second. Frameless, with a painted
// rounded frame; it closes when another window is activated, except right after the
// user opened its link (the browser then takes the activation).
#pragma once

#include <QDialog>

class QStackedWidget;

class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);
    ~AboutDialog() override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildAboutPage();
    QWidget *buildLicensesPage();
    void openLink(const QString &link);

    QStackedWidget *pages = nullptr; // 0 the about page, 1 the Licenses page
    // Set when a link of the dialog was opened, for one second: the activation the
    // browser takes then does not close the dialog.
    bool linkJustOpened = false;
};
