// The small floating panel with an item's file and image facts: where it came from (a
// link to its folder or web address), its size, format and date of adding, and for
// images the pixel size, bit depth, colour space and frame count; a local file that still
// exists gets "Reload from Source". Non-modal and frameless, placed beside its anchor on
// screen, dragged by its background, deleted when closed.
//
// Every value is shown as plain text, the links included, so a file name holding markup
// shows its characters and never makes a label load anything. Ctrl+W closes the active
// panel and activates the newest other one; held down it closes them one per repeat.
// GUI thread only.
#pragma once

#include "dialogs/ImageMetadataStore.h"

#include <QDialog>
#include <QPoint>
#include <QString>
#include <QUrl>

class QVBoxLayout;

// "1023 B", "1.5 KB", "1.0 MB", "1.0 GB", "1.0 TB": binary steps, one decimal.
QString formatFileSize(qint64 bytes);

class ImagePropertiesDialog : public QDialog
{
    Q_OBJECT
public:
    // `globalAnchor` (screen pixels) is the point the panel opens beside; (0, 0) centres
    // it on the parent. `isText` shows the text title and the file rows only.
    ImagePropertiesDialog(const ImageMetadata &metadata, QPoint globalAnchor, QWidget *parent, bool isText);
    ~ImagePropertiesDialog() override;

    // The open panels, oldest first.
    static QList<ImagePropertiesDialog *> openDialogs();

signals:
    // "Reload from Source" was clicked; the panel stays open.
    void reloadRequested();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildUi();
    void addFileSection(QVBoxLayout *body);
    void addImageSection(QVBoxLayout *body);
    void addRow(QVBoxLayout *body, const QString &name, const QString &value);
    void addLinkRow(QVBoxLayout *body, const QString &name, const QString &text, const QUrl &url);

    ImageMetadata metadata;
    bool isText = false;
    QPoint anchor;
    QPoint dragOffset;
    bool dragging = false;
};
