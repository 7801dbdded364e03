// The clipboard content that carries the image composed from a copy: the image itself and,
// when it has translucent pixels, its PNG encoding made at copy time.
//
// Other programs on X11 and Wayland read it as "image/png": the held PNG bytes, or, for an
// opaque image that got none, a PNG encoded once on the first request and kept for the
// next reader. Further formats (the board's item fragment) are added with setData.
// GUI thread only, like every clipboard content.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QMimeData>

class CorvanaImageMimeData : public QMimeData
{
public:
    CorvanaImageMimeData(const QImage &image, const QByteArray &pngBytes);
    ~CorvanaImageMimeData() override;

    // "image/png" (when there is an image or PNG bytes), then the formats set with setData.
    bool hasFormat(const QString &mimeType) const override;
    QStringList formats() const override;

    const QImage &heldImage() const { return image; }
    const QByteArray &heldPng() const { return pngBytes; }

protected:
    // "image/png": the PNG bytes (encoded on the first request when none were given);
    // every other format as set with setData.
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    bool offersPng() const;

    QImage image;
    // The PNG form; filled on the first request when the copy made none.
    mutable QByteArray pngBytes;
    mutable bool pngTried = false;
};

// The clipboard content of a composed image with its PNG bytes (empty when none were
// made); both are shared, not copied. The caller owns it until it hands it to QClipboard.
CorvanaImageMimeData *createImageMimeData(const QImage &image, const QByteArray &pngBytes);
