#include "transfer/ImageExport.h"

#include "dialogs/FileDialogUtil.h"
#include "items/MovableImageItem.h"
#include "project/CrvCodec.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QGridLayout>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace ImageExport {
namespace {

constexpr int kMaxCounter = 9999;   // name_01 .. name_9999; past that an item fails
constexpr int kShownErrors = 10;    // errors listed in the report; the rest are counted
constexpr int kJpegQuality = 95;

// The folder dialog of Export Images. Files stay listed beside the folders so a click on
// one can supply a name; accepting with a file selected exports into its folder, which
// the stock directory-mode accept would refuse.
class ExportDirectoryDialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        const QStringList selected = selectedFiles();
        if (!selected.isEmpty() && !QFileInfo(selected.first()).isDir()) {
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }
};

bool isVectorKind(MovableImageItem *item)
{
    return item->isDrawItem() || item->isAnnotationItem() || item->isTableItem();
}

QString cleanFolderPath(const QString &folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

QString joinTarget(const QString &folder, const QString &base, const QString &extension)
{
    return folder + QLatin1Char('/') + base + QLatin1Char('.') + extension;
}

QString joinCounted(const QString &folder, const QString &base, int n, const QString &extension)
{
    return folder + QLatin1Char('/') + base + QLatin1Char('_') + QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'))
        + QLatin1Char('.') + extension;
}

bool existsOnDisk(const QString &path)
{
    // A dangling link counts as taken too: writing there would replace the link.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// The item's encoded source bytes can be written as its file: a still image whose bytes
// still encode its pixels, in a format word that is safe as an extension, shown in colour.
bool sourceUsable(MovableImageItem *item)
{
    return !item->isAnimated() && item->hasCurrentEncodedSource() && !cleanExtension(item->encodedFormat).isEmpty()
        && !item->greyscale;
}

// Whether the item's pixels (greyscale does not change alpha) are all opaque; decides
// between PNG and JPEG. A cold item is decoded for this test only.
QString autoExtensionFor(MovableImageItem *item)
{
    if (isVectorKind(item))
        return QStringLiteral("png");
    if (item->cold) {
        // JPEG bytes cannot hold alpha: no need to decode them for the test.
        if (item->encodedFormat == QLatin1String("jpg"))
            return QStringLiteral("jpg");
        return autoExtension(CrvCodec::decode(item->encodedBytes, item->exifOrientation).image);
    }
    return autoExtension(item->pixels);
}

// The device an encoder writes a file through. Writes (and seeks, which the TIFF writer
// makes) go on to the file; after the first failure the rest are dropped while the
// encoder is told they succeeded, and the failure is read afterwards. Qt's PNG writer
// leaves the encode by a long jump when a write fails and leaks its row pointers (Qt
// 6.4); a write that never fails for the encoders takes that path away.
class FileWriteLatch : public QIODevice
{
public:
    explicit FileWriteLatch(QIODevice *file)
        : file(file)
    {
        open(QIODevice::WriteOnly);
    }

    bool failed() const { return writeFailed; }

    bool seek(qint64 pos) override
    {
        QIODevice::seek(pos);
        if (!writeFailed && !file->seek(pos))
            writeFailed = true;
        return true;
    }
    qint64 size() const override { return file->size(); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        if (!writeFailed && file->write(data, length) != length)
            writeFailed = true;
        return length;
    }

private:
    QIODevice *file;
    bool writeFailed = false;
};

// Writes `target` through `fill`: first into a new temporary file in the target's folder,
// renamed over the target only once `fill` succeeded and every byte reached the file.
// Without `allowReplace` an existing target (even one that appeared since the plan was
// made) is never replaced. No fsync: the rename keeps an existing file whole on every
// failure, which is what a partial write must never break; durability against power
// loss is left to the system.
bool writeFileSafely(const QString &target, const std::function<bool(QIODevice *)> &fill, bool allowReplace)
{
    const QString folder = QFileInfo(target).absolutePath();
    QByteArray tempName;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tempName = QFile::encodeName(folder + QStringLiteral("/.corvana-export-%1.tmp")
                                                   .arg(QRandomGenerator::global()->generate64(), 16, 16,
                                                        QLatin1Char('0')));
        // 0666 before the umask, as any new file the user makes.
        fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = false;
    {
        // Encoders write straight into the file (buffered), so no encoded copy of a
        // large image is held in memory.
        QFile file;
        if (file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            FileWriteLatch latch(&file);
            ok = fill(&latch) && !latch.failed() && file.flush();
            file.close();
            ok = ok && file.error() == QFileDevice::NoError;
        } else {
            ::close(fd);
        }
    }
    const QByteArray targetName = QFile::encodeName(target);
    if (!ok) {
        ::unlink(tempName.constData());
        return false;
    }
    if (allowReplace) {
        ok = ::rename(tempName.constData(), targetName.constData()) == 0;
    } else {
        ok = ::renameat2(AT_FDCWD, tempName.constData(), AT_FDCWD, targetName.constData(), RENAME_NOREPLACE) == 0;
        if (!ok && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without no-replace renames: a hard link fails on an existing
            // name the same way, and the temporary name then goes.
            ok = ::link(tempName.constData(), targetName.constData()) == 0;
            ::unlink(tempName.constData());
            return ok;
        }
    }
    if (!ok)
        ::unlink(tempName.constData());
    return ok;
}

// Ancestors from the top-level item down to the item itself.
QList<const QGraphicsItem *> stackingPath(const QGraphicsItem *item)
{
    QList<const QGraphicsItem *> path;
    for (const QGraphicsItem *at = item; at; at = at->parentItem())
        path.prepend(at);
    return path;
}

// Whether `a` is drawn below `b`: at the first level where their ancestries part, the
// lower z-value, then the earlier sibling (a parent's children come in stacking order;
// top-level items by their insertion index); a parent below its children unless a child
// stacks behind it.
bool stacksBelow(const QGraphicsItem *a, const QGraphicsItem *b, const QHash<const QGraphicsItem *, int> &insertion)
{
    if (a == b)
        return false;
    const QList<const QGraphicsItem *> pa = stackingPath(a);
    const QList<const QGraphicsItem *> pb = stackingPath(b);
    int level = 0;
    while (level < pa.size() && level < pb.size() && pa.at(level) == pb.at(level))
        ++level;
    if (level == pa.size()) // a is an ancestor of b
        return !(pb.at(level)->flags() & QGraphicsItem::ItemStacksBehindParent);
    if (level == pb.size()) // b is an ancestor of a
        return pa.at(level)->flags() & QGraphicsItem::ItemStacksBehindParent;
    const QGraphicsItem *x = pa.at(level);
    const QGraphicsItem *y = pb.at(level);
    const bool xBehind = x->flags() & QGraphicsItem::ItemStacksBehindParent;
    const bool yBehind = y->flags() & QGraphicsItem::ItemStacksBehindParent;
    if (xBehind != yBehind)
        return xBehind;
    if (x->zValue() != y->zValue())
        return x->zValue() < y->zValue();
    if (const QGraphicsItem *parent = x->parentItem()) {
        const QList<QGraphicsItem *> siblings = parent->childItems();
        return siblings.indexOf(const_cast<QGraphicsItem *>(x)) < siblings.indexOf(const_cast<QGraphicsItem *>(y));
    }
    return insertion.value(x) < insertion.value(y);
}

// The name edit that replaces the dialog's own file name field; null when the dialog's
// layout lacks the grid or the field (no name is then used).
QLineEdit *installExportNameField(QFileDialog *dialog)
{
    auto *grid = qobject_cast<QGridLayout *>(dialog->layout());
    auto *oldEdit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    auto *oldLabel = dialog->findChild<QLabel *>(QStringLiteral("fileNameLabel"));
    if (!grid || !oldEdit || !oldLabel)
        return nullptr;
    const int editIndex = grid->indexOf(oldEdit);
    const int labelIndex = grid->indexOf(oldLabel);
    if (editIndex < 0 || labelIndex < 0)
        return nullptr;
    int er, ec, ers, ecs, lr, lc, lrs, lcs;
    grid->getItemPosition(editIndex, &er, &ec, &ers, &ecs);
    grid->getItemPosition(labelIndex, &lr, &lc, &lrs, &lcs);
    oldEdit->hide();
    oldLabel->hide();
    auto *label = new QLabel(QObject::tr("Filename:"), dialog);
    label->setObjectName(QStringLiteral("exportNameLabel"));
    auto *edit = new QLineEdit(dialog);
    edit->setObjectName(QStringLiteral("exportNameEdit"));
    edit->setPlaceholderText(QObject::tr(
        "Optional \u2014 replaces the exported file names; a suffix (.png, .jpg, .tif \u2026) also sets the format"));
    edit->setClearButtonEnabled(true);
    // The field is wide enough to show its whole hint: what the line edit takes besides
    // its text (frame, padding, the clear button's place) is what its size hint adds to
    // the 17 average characters the hint is made of.
    edit->ensurePolished();
    const QFontMetrics metrics(edit->font());
    const int chrome = edit->sizeHint().width() - 17 * metrics.horizontalAdvance(QLatin1Char('x'));
    edit->setMinimumWidth(metrics.horizontalAdvance(edit->placeholderText()) + qMax(0, chrome) + 4);
    label->setBuddy(edit);
    grid->addWidget(label, lr, lc, lrs, lcs);
    grid->addWidget(edit, er, ec, ers, ecs);
    return edit;
}

QList<QPushButton *> acceptButtons(QFileDialog *dialog)
{
    QList<QPushButton *> buttons;
    for (QDialogButtonBox *box : dialog->findChildren<QDialogButtonBox *>()) {
        for (QAbstractButton *button : box->buttons()) {
            if (box->buttonRole(button) == QDialogButtonBox::AcceptRole) {
                if (auto *push = qobject_cast<QPushButton *>(button))
                    buttons.append(push);
            }
        }
    }
    return buttons;
}

bool currentFolderWritable(QFileDialog *dialog)
{
    const QFileInfo info(FileDialogUtil::shownFolder(dialog));
    return !info.filePath().isEmpty() && info.isDir() && info.isWritable();
}

void enableAcceptForWritableFolder(QFileDialog *dialog)
{
    if (!currentFolderWritable(dialog))
        return;
    for (QPushButton *button : acceptButtons(dialog))
        button->setEnabled(true);
}

// Return in the address bar on the folder already shown: export there.
void acceptCurrentFolder(QFileDialog *dialog)
{
    const QList<QPushButton *> buttons = acceptButtons(dialog);
    if (buttons.isEmpty())
        return;
    QPushButton *button = buttons.first();
    if (currentFolderWritable(dialog))
        button->setEnabled(true);
    if (button->isEnabled())
        button->click();
}

// Runs the folder dialog; false when cancelled. Sets *folder (absolute) and *typed (the
// name field's raw text, empty without one).
bool chooseFolder(QWidget *parent, QString *folder, QString *typed)
{
    const QString start = QSettings().value(QStringLiteral("lastExportDir")).toString();
    ExportDirectoryDialog dialog(parent, QObject::tr("Select Export Directory"), start);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setLabelText(QFileDialog::Accept, QObject::tr("Export Here"));
    if (auto *combo = dialog.findChild<QComboBox *>(QStringLiteral("fileTypeCombo")))
        combo->setEnabled(false);
    QFileDialog *raw = &dialog;
    FileDialogUtil::installQuickAccess(raw);
    FileDialogUtil::installMouseNav(raw);
    FileDialogUtil::installAddressBar(raw, [raw] { acceptCurrentFolder(raw); });
    QPointer<QLineEdit> nameEdit = installExportNameField(raw);
    for (QDialogButtonBox *box : dialog.findChildren<QDialogButtonBox *>())
        box->setLayoutDirection(Qt::RightToLeft);

    // Qt re-evaluates its accept button on many changes (and disables it for a selected
    // file in directory mode): enable it again after each, once Qt is done.
    const auto deferEnable = [raw] { QTimer::singleShot(0, raw, [raw] { enableAcceptForWritableFolder(raw); }); };
    deferEnable();
    QObject::connect(raw, &QFileDialog::directoryEntered, raw, deferEnable);
    QObject::connect(raw, &QFileDialog::currentChanged, raw, [deferEnable, nameEdit](const QString &path) {
        const QFileInfo info(path);
        if (nameEdit && info.isFile())
            nameEdit->setText(info.fileName());
        deferEnable();
    });
    FileDialogUtil::applyDarkPalette(raw);
    FileDialogUtil::fitFirstSize(raw);

    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QString first = dialog.selectedFiles().value(0);
    const QFileInfo info(first.isEmpty() ? dialog.directory().absolutePath() : first);
    *folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    *typed = nameEdit ? nameEdit->text() : QString();
    QSettings().setValue(QStringLiteral("lastExportDir"), *folder);
    return true;
}

} // namespace

// ---- names ----

QString sanitizeFileName(const QString &name)
{
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*?\"<>|\\x{0000}-\\x{001F}]"));
    QString result = name;
    result.replace(forbidden, QStringLiteral("_"));
    result = result.trimmed();
    if (result.isEmpty() || result == QLatin1String(".") || result == QLatin1String(".."))
        return QStringLiteral("image");
    return result;
}

QString cleanExtension(const QString &format)
{
    if (format.isEmpty() || format.size() > 8)
        return QString();
    for (const QChar c : format) {
        const ushort u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')))
            return QString();
    }
    return format;
}

QString cleanTypedName(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (!QStringLiteral("/\\:*?\"<>|").contains(c))
            result.append(c);
    }
    return result.trimmed();
}

void splitNameAndExtension(const QString &typed, QString *base, QString *extension)
{
    *base = typed;
    extension->clear();
    const int dot = typed.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == typed.size() - 1)
        return;
    const QString suffix = typed.mid(dot + 1).toLower();
    const QByteArray format = suffix.toLatin1();
    if (QImageWriter::supportedImageFormats().contains(format)) {
        QString word = suffix;
        if (word == QLatin1String("jpeg"))
            word = QStringLiteral("jpg");
        else if (word == QLatin1String("tiff"))
            word = QStringLiteral("tif");
        // Writer format names are plain words; anything else stays part of the name.
        if (!cleanExtension(word).isEmpty()) {
            *extension = word;
            *base = typed.left(dot);
        }
    } else if (QImageReader::supportedImageFormats().contains(format)) {
        *base = typed.left(dot);
    }
}

// ---- paths ----

namespace {

// The first free path of the plain name and its counters 1..9999 (see targetPath);
// `taken` says whether a path is unavailable.
template<typename Taken>
QString firstFreePath(const QString &folder, const QString &base, const QString &extension, QSet<QString> *reserved,
                      CounterHints *hints, Taken taken)
{
    const QString plain = joinTarget(folder, base, extension);
    if (!taken(plain)) {
        reserved->insert(plain);
        return plain;
    }
    const QString key = base + QLatin1Char('/') + extension;
    const int first = hints ? hints->value(key, 0) + 1 : 1;
    for (int n = first; n <= kMaxCounter; ++n) {
        const QString counted = joinCounted(folder, base, n, extension);
        if (!taken(counted)) {
            reserved->insert(counted);
            if (hints)
                hints->insert(key, n);
            return counted;
        }
    }
    if (hints)
        hints->insert(key, kMaxCounter);
    return QString();
}

} // namespace

QString targetPath(const QString &folder, const QString &base, const QString &extension, QSet<QString> *reserved,
                   CounterHints *hints)
{
    return firstFreePath(folder, base, extension, reserved, hints,
                         [reserved](const QString &path) { return reserved->contains(path); });
}

QString uniqueTargetPath(const QString &folder, const QString &base, const QString &extension,
                         QSet<QString> *reserved, CounterHints *hints)
{
    return firstFreePath(folder, base, extension, reserved, hints, [reserved](const QString &path) {
        return reserved->contains(path) || existsOnDisk(path);
    });
}

// ---- pixels ----

QImage exportPixels(MovableImageItem *item)
{
    QImage image;
    if (item->isTextItem() || isVectorKind(item))
        image = item->renderToImage(1.0);
    else if (item->cold)
        // Decoded for this write only: the item stays cold, so exporting a large board
        // never holds every image at full size.
        image = CrvCodec::decode(item->encodedBytes, item->exifOrientation).image;
    else
        image = item->pixels; // an animated item's still pixels: its first frame
    if (!image.isNull() && item->greyscale)
        image = greyscaleImage(image);
    return image;
}

QString autoExtension(const QImage &image)
{
    if (image.isNull() || !image.hasAlphaChannel())
        return QStringLiteral("jpg");
    const QImage rgba = image.format() == QImage::Format_RGBA8888 ? image
                                                                  : image.convertToFormat(QImage::Format_RGBA8888);
    // A row's pixels ANDed together keep alpha 255 only when every pixel has it; a whole
    // row at a time, without a branch per pixel, keeps the test cheap beside the encode.
    const quint32 alphaBits = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 0xff000000u : 0x000000ffu;
    const int width = rgba.width();
    for (int y = 0; y < rgba.height(); ++y) {
        const auto *line = reinterpret_cast<const quint32 *>(rgba.constScanLine(y));
        quint32 all = 0xffffffffu;
        for (int x = 0; x < width; ++x)
            all &= line[x];
        if ((all & alphaBits) != alphaBits)
            return QStringLiteral("png");
    }
    return QStringLiteral("jpg");
}

bool encodeImage(const QImage &image, const QString &extension, QIODevice *device)
{
    if (image.isNull() || !device)
        return false;
    if (extension == QLatin1String("jpg")) {
        QImageWriter writer(device, "JPEG");
        writer.setQuality(kJpegQuality);
        return writer.write(image.convertToFormat(QImage::Format_RGB32));
    }
    QImageWriter writer(device, extension.toLatin1());
    return writer.write(image);
}

// ---- the flow ----

QList<MovableImageItem *> collectItems(QGraphicsScene *scene)
{
    QList<MovableImageItem *> items;
    if (!scene)
        return items;
    const bool anySelected = !scene->selectedItems().isEmpty();
    for (QGraphicsItem *graphicsItem : scene->items()) {
        if (anySelected && !graphicsItem->isSelected())
            continue;
        auto *item = dynamic_cast<MovableImageItem *>(graphicsItem);
        if (item && !item->isTextItem())
            items.append(item);
    }
    // Bottom to top, for the selection too (the scene's selection list has no stable
    // order, and names with counters follow the export order). Sorted here: a scene
    // without an index lists its items in insertion order whatever order is asked for.
    const QList<QGraphicsItem *> inserted = scene->items(Qt::AscendingOrder);
    QHash<const QGraphicsItem *, int> insertion;
    for (int i = 0; i < inserted.size(); ++i)
        insertion.insert(inserted.at(i), i);
    std::stable_sort(items.begin(), items.end(), [&insertion](MovableImageItem *a, MovableImageItem *b) {
        return stacksBelow(a, b, insertion);
    });
    return items;
}

QList<ExportPlan> planExports(const QList<MovableImageItem *> &items, const QString &folder,
                              const QString &typedBase, const QString &typedExtension, bool forcePng)
{
    QList<ExportPlan> plans;
    QSet<QString> reserved;
    CounterHints hints;
    for (int u = 0; u < items.size(); ++u) {
        MovableImageItem *item = items.at(u);
        ExportPlan plan;
        plan.item = item;
        const bool usable = sourceUsable(item);

        QString base = typedBase;
        if (base.isEmpty())
            base = item->exportName;
        if (base.isEmpty() && !item->sourcePath.isEmpty())
            base = QFileInfo(item->sourcePath).completeBaseName();
        if (base.isEmpty())
            base = QStringLiteral("image_%1").arg(u, 4, 10, QLatin1Char('0'));
        plan.baseName = sanitizeFileName(base);

        if (!typedExtension.isEmpty()) {
            plan.extension = typedExtension;
            plan.writeSourceBytes = usable && item->encodedFormat == typedExtension;
        } else if (usable) {
            plan.extension = item->encodedFormat;
            plan.writeSourceBytes = true;
        } else {
            plan.extension = forcePng ? QStringLiteral("png") : autoExtensionFor(item);
        }
        plan.targetPath = targetPath(folder, plan.baseName, plan.extension, &reserved, &hints);
        plans.append(plan);
    }
    return plans;
}

Result exportItems(const QList<MovableImageItem *> &items, const QString &folder, const QString &typedBase,
                   const QString &typedExtension, const ConflictResolver &resolve)
{
    Result result;
    result.ok = true;
    const QString cleanFolder = cleanFolderPath(folder);
    result.directory = cleanFolder;
    result.total = items.size();

    QList<ExportPlan> plans = planExports(items, cleanFolder, typedBase, typedExtension, forcePngFromSettings());

    QStringList existing;
    for (const ExportPlan &plan : std::as_const(plans)) {
        if (!plan.targetPath.isEmpty() && existsOnDisk(plan.targetPath))
            existing.append(plan.targetPath);
    }
    // Only targets the user agreed to overwrite may be replaced; every other write
    // refuses to replace a file, also one that appeared after the check.
    QSet<QString> replaceable;
    if (!existing.isEmpty()) {
        OverwritePolicy policy = loadOverwritePolicy();
        if (!resolve || !resolve(existing, &policy) || policy == Ask) {
            result.ok = false;
            return result;
        }
        if (policy == Rename) {
            QSet<QString> reserved;
            CounterHints hints;
            for (ExportPlan &plan : plans) {
                if (plan.targetPath.isEmpty() || existsOnDisk(plan.targetPath) || reserved.contains(plan.targetPath))
                    plan.targetPath = uniqueTargetPath(cleanFolder, plan.baseName, plan.extension, &reserved, &hints);
                else
                    reserved.insert(plan.targetPath);
            }
        } else {
            replaceable = QSet<QString>(existing.cbegin(), existing.cend());
        }
    }

    for (const ExportPlan &plan : std::as_const(plans)) {
        const QString fileName = plan.targetPath.isEmpty() ? plan.baseName + QLatin1Char('.') + plan.extension
                                                           : QFileInfo(plan.targetPath).fileName();
        const QFileInfo target(plan.targetPath);
        bool ok = !plan.targetPath.isEmpty() && QDir::cleanPath(target.absolutePath()) == cleanFolder
            && fileName != QLatin1String(".") && fileName != QLatin1String("..");
        if (ok) {
            const bool replace = replaceable.contains(plan.targetPath);
            if (plan.writeSourceBytes) {
                const QByteArray &bytes = plan.item->encodedBytes;
                ok = !bytes.isEmpty() && writeFileSafely(plan.targetPath, [&bytes](QIODevice *file) {
                    return file->write(bytes) == bytes.size();
                }, replace);
            } else {
                // A null image (nothing to encode) fails before any file is made.
                const QImage image = exportPixels(plan.item);
                ok = !image.isNull() && writeFileSafely(plan.targetPath, [&](QIODevice *file) {
                    return encodeImage(image, plan.extension, file);
                }, replace);
            }
        }
        if (ok)
            ++result.exported;
        else
            result.errors.append(QObject::tr("Failed to save: %1").arg(fileName));
    }
    return result;
}

Result exportImages(QGraphicsScene *scene, QWidget *parent)
{
    const QList<MovableImageItem *> items = collectItems(scene);
    if (items.isEmpty()) {
        QMessageBox::information(parent, QObject::tr("Export Images"), QObject::tr("No images to export."),
                                 QMessageBox::Ok);
        return Result();
    }
    QString folder;
    QString typed;
    if (!chooseFolder(parent, &folder, &typed))
        return Result();
    QString base;
    QString extension;
    splitNameAndExtension(cleanTypedName(typed), &base, &extension);
    // The dialog ran its own event loop: items deleted meanwhile (an auto-backup never
    // deletes, but be safe against any other change) are not written.
    const QList<MovableImageItem *> current = collectItems(scene);
    QList<MovableImageItem *> stillThere;
    for (MovableImageItem *item : items) {
        if (current.contains(item))
            stillThere.append(item);
    }
    return exportItems(stillThere, folder, base, extension,
                       [parent](const QStringList &existing, OverwritePolicy *policy) {
                           return resolveConflicts(parent, existing, policy);
                       });
}

// ---- policy ----

OverwritePolicy policyFromString(const QString &text)
{
    if (text == QLatin1String("overwrite"))
        return Overwrite;
    if (text == QLatin1String("rename"))
        return Rename;
    return Ask;
}

QString policyToString(OverwritePolicy policy)
{
    switch (policy) {
    case Overwrite:
        return QStringLiteral("overwrite");
    case Rename:
        return QStringLiteral("rename");
    default:
        return QStringLiteral("ask");
    }
}

OverwritePolicy loadOverwritePolicy()
{
    return policyFromString(QSettings().value(QStringLiteral("export/overwritePolicy"), QStringLiteral("ask")).toString());
}

void saveOverwritePolicy(OverwritePolicy policy)
{
    QSettings settings;
    settings.setValue(QStringLiteral("export/overwritePolicy"), policyToString(policy));
    settings.setValue(QStringLiteral("export/policyChosen"), true);
}

bool forcePngFromSettings()
{
    return QSettings().value(QStringLiteral("export/format"), QStringLiteral("auto")).toString() == QLatin1String("png");
}

OverwritePolicy choosePolicyFirstTime(QWidget *parent)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QObject::tr("Export Images"));
    box.setText(QObject::tr("One or more files in the chosen folder have the same name as the images you are exporting."));
    box.setInformativeText(QObject::tr(
        "Choose how Corvana should handle name conflicts from now on. You can change this later in Preferences."));
    QPushButton *ask = box.addButton(QObject::tr("Always Ask Before Overwriting"), QMessageBox::AcceptRole);
    QPushButton *overwrite = box.addButton(QObject::tr("Always Overwrite"), QMessageBox::DestructiveRole);
    QPushButton *rename = box.addButton(QObject::tr("Auto Rename Exports"), QMessageBox::ActionRole);
    box.setDefaultButton(ask);
    box.exec();
    OverwritePolicy policy = Ask;
    if (box.clickedButton() == overwrite)
        policy = Overwrite;
    else if (box.clickedButton() == rename)
        policy = Rename;
    saveOverwritePolicy(policy);
    return policy;
}

bool confirmOverwrite(QWidget *parent, const QStringList &existing, OverwritePolicy *policy)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QObject::tr("Confirm Overwrite"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *label = new QLabel(QObject::tr("Are you sure you want to overwrite the existing files in this location?"),
                             &dialog);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto *list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("existingFiles"));
    for (const QString &path : existing)
        list->addItem(QFileInfo(path).fileName());
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    list->setMinimumHeight(160);
    layout->addWidget(list);
    auto *buttons = new QDialogButtonBox(&dialog);
    QPushButton *overwrite = buttons->addButton(QObject::tr("Overwrite"), QDialogButtonBox::DestructiveRole);
    overwrite->setAutoDefault(false);
    QPushButton *rename = buttons->addButton(QObject::tr("Auto Rename to Keep Both"), QDialogButtonBox::AcceptRole);
    rename->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);

    QAbstractButton *clicked = nullptr;
    QObject::connect(buttons, &QDialogButtonBox::clicked, &dialog, [&](QAbstractButton *button) {
        clicked = button;
        if (button == overwrite || button == rename)
            dialog.accept();
        else
            dialog.reject();
    });
    rename->setFocus();
    if (dialog.exec() != QDialog::Accepted || !clicked)
        return false;
    *policy = clicked == overwrite ? Overwrite : Rename;
    return true;
}

bool resolveConflicts(QWidget *parent, const QStringList &existing, OverwritePolicy *policy)
{
    OverwritePolicy chosen = QSettings().value(QStringLiteral("export/policyChosen"), false).toBool()
        ? loadOverwritePolicy()
        : choosePolicyFirstTime(parent);
    if (chosen == Ask)
        return confirmOverwrite(parent, existing, policy);
    *policy = chosen;
    return true;
}

QString errorSummary(const QStringList &errors)
{
    QString text = errors.mid(0, kShownErrors).join(QLatin1Char('\n'));
    if (errors.size() > kShownErrors)
        text += QObject::tr("\n... and %1 more errors").arg(errors.size() - kShownErrors);
    return text;
}

} // namespace ImageExport
