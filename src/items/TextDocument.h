// The rich-text document of notes, and the only way notes parse HTML.
//
// Note HTML comes from project files and from the clipboard, so it may name any file as
// an image or style sheet: "/dev/zero", a FIFO, a file on a network share. A plain
// QTextDocument reads such local files when it lays out or paints the text, which can
// hang the GUI thread or fill the memory. This document answers only data: URLs (their
// payload is already inside the HTML) and shows a placeholder for every other image, so
// HTML never reaches the file system. Use it for every note document and for every fragment parsed from HTML.
#pragma once

#include <QTextDocument>
#include <QTextDocumentFragment>

class TextDocument : public QTextDocument
{
    Q_OBJECT
public:
    explicit TextDocument(QObject *parent = nullptr);

    // `html` parsed as a fragment, its resources resolved only from data: URLs.
    static QTextDocumentFragment fragmentFromHtml(const QString &html);

protected:
    // The payload of a data: URL; for every other URL a placeholder image when an image
    // is asked for, else an invalid value.
    QVariant loadResource(int type, const QUrl &name) override;
};
