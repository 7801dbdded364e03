#include "dialogs/FileDialogUtil.h"

#include "platform/DarkTitleBar.h"
#include "platform/NativeFileNames.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QMimeType>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace FileDialogUtil {
namespace {

const char kHiddenDefaultsKey[] = "fileDialog/hiddenDefaults";
const char kBookmarksKey[] = "fileDialog/bookmarks";
const char kRecentFoldersKey[] = "fileDialog/recentFolders";
const char kSidebarWidthKey[] = "fileDialog/sidebarWidth";

constexpr int kStoredRecentFolders = 12; // kept in the settings
constexpr int kShownRecentFolders = 4;   // listed in the sidebar

// Stored paths: forward slashes, no trailing slash, no "." or ".." parts.
QString cleanPath(const QString &path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

// Two paths name the same folder exactly when their keys are equal. Folder names are
// case-insensitive on Windows only; on Linux "Refs" and "refs" are different folders.
QString folderKey(const QString &path)
{
    if (path.isEmpty())
        return QString();
#ifdef Q_OS_WIN
    return cleanPath(path).toLower();
#else
    return cleanPath(path);
#endif
}

bool isExistingFolder(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

QStringList readList(const char *key)
{
    return QSettings().value(QLatin1String(key), QStringList()).toStringList();
}

void writeList(const char *key, const QStringList &list)
{
    QSettings().setValue(QLatin1String(key), list);
}

// Removes every item that names the same folder as `key`.
QStringList withoutKey(const QStringList &list, const QString &key)
{
    QStringList kept;
    for (const QString &item : list) {
        if (folderKey(item) != key)
            kept.append(item);
    }
    return kept;
}

// The folder the dialog shows; empty in the drive list. Qt's file system model reports
// "." as its root path there (an empty QDir), which maps back to empty.
QString currentFolder(QFileDialog *dialog)
{
    if (auto *model = dialog->findChild<QFileSystemModel *>(QStringLiteral("qt_filesystem_model"))) {
        const QString root = model->rootPath();
        return root == QLatin1String(".") ? QString() : root;
    }
    return dialog->directory().absolutePath();
}

// Empty for an empty path or a root (the drive list is above a root).
QString parentFolder(const QString &path)
{
    if (path.isEmpty() || QDir(path).isRoot())
        return QString();
    return QFileInfo(cleanPath(path)).absolutePath();
}

// Text of one filter entry -> default suffix without dot, or empty.
QString suffixFromFilter(const QString &filter)
{
    QString patterns = filter;
    const int open = filter.indexOf(QLatin1Char('('));
    const int close = open >= 0 ? filter.indexOf(QLatin1Char(')'), open + 1) : -1;
    if (open >= 0 && close > open)
        patterns = filter.mid(open + 1, close - open - 1);
    const QString first = patterns.simplified().section(QLatin1Char(' '), 0, 0);
    if (!first.startsWith(QLatin1String("*.")))
        return QString();
    const QString rest = first.mid(2);
    if (rest.isEmpty() || rest.contains(QLatin1Char('*')) || rest.contains(QLatin1Char('?'))
        || rest.contains(QLatin1Char('[')))
        return QString();
    return rest;
}

void addRecentFolder(const QString &folder)
{
    if (!isExistingFolder(folder))
        return;
    QStringList recent = withoutKey(readList(kRecentFoldersKey), folderKey(folder));
    recent.prepend(cleanPath(folder));
    while (recent.size() > kStoredRecentFolders)
        recent.removeLast();
    writeList(kRecentFoldersKey, recent);
}

// 0 nothing done, 1 navigated, 2 already there.
int navigateTo(QFileDialog *dialog, const QString &text)
{
    QString path = text.trimmed();
    if (path.isEmpty())
        return 0;
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path.replace(0, 1, QDir::homePath());
    const QFileInfo info(path);
    QString target;
    if (info.isDir())
        target = info.absoluteFilePath();
    else if (info.exists())
        target = info.absolutePath();
    else
        return 0;
    if (QFileInfo(target) == QFileInfo(dialog->directory().absolutePath()))
        return 2;
    dialog->setDirectory(target);
    return 1;
}

void advanceFromAddressBar(QFileDialog *dialog)
{
    auto *nameEdit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (nameEdit && !nameEdit->text().trimmed().isEmpty()) {
        static_cast<QDialog *>(dialog)->accept(); // public there; runs the override
        return;
    }
    if (dialog->acceptMode() == QFileDialog::AcceptSave) {
        if (nameEdit)
            nameEdit->setFocus();
        return;
    }
    QAbstractItemView *view = nullptr;
    auto *list = dialog->findChild<QListView *>(QStringLiteral("listView"));
    if (list && list->isVisible())
        view = list;
    else
        view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!view || !view->isVisible())
        return;
    view->setFocus();
    if (!view->currentIndex().isValid() && view->model())
        view->setCurrentIndex(view->model()->index(0, 0, view->rootIndex()));
}

// ---- the dialog ----

class SaveFileDialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;

    QString acceptedPath; // confirmed by accept in save mode; empty otherwise
    // Files chosen through the notice of files the list cannot show (their names are no
    // valid UTF-8); the dialog was accepted with them.
    QStringList chosenUnlisted;

    void acceptUnlisted(const QStringList &files)
    {
        chosenUnlisted = files;
        QDialog::accept();
    }

    void accept() override
    {
        acceptedPath.clear();
        if (acceptMode() == AcceptOpen) {
            QFileDialog::accept();
            return;
        }
        // Qt appends the default suffix to a typed name without a dot before it checks
        // for a folder (and checks relative names against the working folder), so a
        // typed folder name would be saved as "<folder>.<suffix>": open it instead.
        if (auto *nameEdit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
            const QString typed = nameEdit->text().trimmed();
            const QFileInfo typedInfo(QDir(directory()).absoluteFilePath(typed));
            if (!typed.isEmpty() && typedInfo.isDir()) {
                setDirectory(typedInfo.absoluteFilePath());
                nameEdit->clear();
                return;
            }
        }
        QString path = selectedFiles().value(0);
        if (path.isEmpty() || QFileInfo(path).isDir()) {
            QFileDialog::accept(); // Qt opens the folder
            return;
        }
        const QString suffix = defaultSuffix();
        if (!suffix.isEmpty() && !path.endsWith(QLatin1Char('.') + suffix, Qt::CaseInsensitive))
            path += QLatin1Char('.') + suffix;
        const QFileInfo target(path);
        if (target.exists() && !target.isDir()) {
            QMessageBox box(QMessageBox::Warning, windowTitle(),
                            QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(target.fileName()),
                            QMessageBox::Yes | QMessageBox::No, this);
            box.setDefaultButton(QMessageBox::Yes);
            box.setEscapeButton(QMessageBox::No);
            if (box.exec() != QMessageBox::Yes) {
                if (auto *nameEdit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
                    nameEdit->setFocus();
                    nameEdit->selectAll();
                }
                return;
            }
        }
        acceptedPath = path;
        QFileDialog::accept();
    }
};

// ---- quick-access sidebar ----

class QuickAccess : public QObject
{
public:
    struct Entry
    {
        int kind = 0; // 0 built-in place, 1 recent folder, 2 bookmark
        QString name; // the built-in place's id; empty otherwise
        QString path; // clean path; empty only for "computer"
        QString key;
    };

    QuickAccess(QFileDialog *dialog, QAbstractItemView *sidebar, QToolButton *addButton)
        : QObject(dialog)
        , dialog(dialog)
        , sidebar(sidebar)
        , addButton(addButton)
    {
        // The stock menu goes; ours removes any kind of entry.
        QObject::disconnect(sidebar, &QWidget::customContextMenuRequested, nullptr, nullptr);
        sidebar->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(sidebar, &QWidget::customContextMenuRequested, this, &QuickAccess::showContextMenu);
        sidebar->installEventFilter(this);
        sidebar->setDragDropMode(QAbstractItemView::DropOnly);
        connect(sidebar->model(), &QAbstractItemModel::rowsInserted, this, &QuickAccess::scheduleSync);
        connect(sidebar->model(), &QAbstractItemModel::rowsRemoved, this, &QuickAccess::scheduleSync);
        connect(addButton, &QToolButton::clicked, this, &QuickAccess::addCurrentFolder);
        if (auto *model = dialog->findChild<QFileSystemModel *>(QStringLiteral("qt_filesystem_model")))
            connect(model, &QFileSystemModel::rootPathChanged, this, &QuickAccess::updateAddButton);
        connect(dialog, &QDialog::accepted, this, [dialog] {
            const QString first = dialog->selectedFiles().value(0);
            if (first.isEmpty())
                return;
            const QFileInfo info(first);
            addRecentFolder(info.isDir() ? info.absoluteFilePath() : info.absolutePath());
        });
    }

    void refresh()
    {
        entries = rebuild();
        QList<QUrl> urls;
        for (const Entry &entry : std::as_const(entries))
            urls.append(entry.path.isEmpty() ? QUrl(QStringLiteral("file:")) : QUrl::fromLocalFile(entry.path));
        rebuilding = true;
        QItemSelectionModel *selection = sidebar->selectionModel();
        const bool wasBlocked = selection->blockSignals(true);
        dialog->setSidebarUrls(urls);
        selection->blockSignals(wasBlocked);
        rebuilding = false;
        syncSelection();
        sidebar->viewport()->update();
    }

    void updateAddButton() { addButton->setEnabled(!currentFolder(dialog).isEmpty()); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == sidebar && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Delete) {
                if (event->type() == QEvent::KeyRelease) {
                    const QModelIndexList selected = sidebar->selectionModel()->selectedIndexes();
                    if (!selected.isEmpty())
                        removeEntry(selected.first().row());
                }
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static QList<Entry> rebuild()
    {
        QList<Entry> list;
        QSet<QString> listed;
        auto add = [&](int kind, const QString &name, const QString &path) {
            const QString key = folderKey(path);
            if (listed.contains(key))
                return false;
            if (!path.isEmpty() && !isExistingFolder(path))
                return false;
            listed.insert(key);
            list.append({kind, name, cleanPath(path), key});
            return true;
        };

        const QStringList hidden = readList(kHiddenDefaultsKey);
        const struct { const char *id; QStandardPaths::StandardLocation location; } places[] = {
            {"desktop", QStandardPaths::DesktopLocation},
            {"downloads", QStandardPaths::DownloadLocation},
            {"documents", QStandardPaths::DocumentsLocation},
            {"pictures", QStandardPaths::PicturesLocation},
        };
        for (const auto &place : places) {
            const QString id = QLatin1String(place.id);
            if (hidden.contains(id))
                continue;
            const QString path = QStandardPaths::writableLocation(place.location);
            if (!path.isEmpty())
                add(0, id, path);
        }
        if (!hidden.contains(QLatin1String("computer")))
            add(0, QStringLiteral("computer"), QString());

        const QStringList bookmarks = readList(kBookmarksKey);
        QSet<QString> bookmarkKeys;
        for (const QString &bookmark : bookmarks)
            bookmarkKeys.insert(folderKey(bookmark));

        int recentShown = 0;
        for (const QString &recent : readList(kRecentFoldersKey)) {
            if (recentShown == kShownRecentFolders)
                break;
            if (recent.isEmpty() || bookmarkKeys.contains(folderKey(recent)))
                continue;
            if (add(1, QString(), recent))
                ++recentShown;
        }
        for (const QString &bookmark : bookmarks) {
            if (!bookmark.isEmpty())
                add(2, QString(), bookmark);
        }
        return list;
    }

    void syncSelection()
    {
        QItemSelectionModel *selection = sidebar->selectionModel();
        selection->clearSelection();
        const QString key = folderKey(currentFolder(dialog));
        const QList<QUrl> urls = dialog->sidebarUrls();
        for (int row = 0; row < urls.size(); ++row) {
            if (folderKey(urls[row].toLocalFile()) == key) {
                selection->select(sidebar->model()->index(row, 0), QItemSelectionModel::Select);
                break;
            }
        }
    }

    bool hasEntryWithKey(const QString &key) const
    {
        return std::any_of(entries.begin(), entries.end(), [&](const Entry &e) { return e.key == key; });
    }

    void addCurrentFolder()
    {
        const QString folder = currentFolder(dialog);
        if (!isExistingFolder(folder) || hasEntryWithKey(folderKey(folder)))
            return;
        QStringList bookmarks = withoutKey(readList(kBookmarksKey), folderKey(folder));
        bookmarks.append(cleanPath(folder));
        writeList(kBookmarksKey, bookmarks);
        refresh();
    }

    void removeEntry(int row)
    {
        const QList<QUrl> urls = dialog->sidebarUrls();
        if (row < 0 || row >= urls.size())
            return;
        const QString key = folderKey(urls[row].toLocalFile());
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const Entry &e) { return e.key == key; });
        if (entry == entries.end())
            return;
        switch (entry->kind) {
        case 0: {
            QStringList hidden = readList(kHiddenDefaultsKey);
            if (!hidden.contains(entry->name)) {
                hidden.append(entry->name);
                writeList(kHiddenDefaultsKey, hidden);
            }
            break;
        }
        case 1:
            writeList(kRecentFoldersKey, withoutKey(readList(kRecentFoldersKey), entry->key));
            break;
        default:
            writeList(kBookmarksKey, withoutKey(readList(kBookmarksKey), entry->key));
            break;
        }
        refresh();
    }

    void showContextMenu(const QPoint &position)
    {
        const QModelIndex index = sidebar->indexAt(position);
        if (!index.isValid())
            return;
        QMenu menu(sidebar);
        QAction *remove = menu.addAction(QObject::tr("Remove location from list"));
        const int row = index.row();
        if (menu.exec(sidebar->viewport()->mapToGlobal(position)) == remove)
            removeEntry(row);
    }

    void scheduleSync()
    {
        if (rebuilding || syncScheduled)
            return;
        syncScheduled = true;
        QTimer::singleShot(0, this, &QuickAccess::syncFromSidebar);
    }

    // Folders dropped onto the sidebar become bookmarks; any other change made by Qt's
    // sidebar is put back to the stored state.
    void syncFromSidebar()
    {
        syncScheduled = false;
        const QList<QUrl> urls = dialog->sidebarUrls();
        QStringList bookmarks = readList(kBookmarksKey);
        QSet<QString> added;
        for (const QUrl &url : urls) {
            const QString path = url.toLocalFile();
            const QString key = folderKey(path);
            if (!isExistingFolder(path) || hasEntryWithKey(key) || added.contains(key))
                continue;
            bookmarks = withoutKey(bookmarks, key);
            bookmarks.append(cleanPath(path));
            added.insert(key);
        }
        if (!added.isEmpty()) {
            writeList(kBookmarksKey, bookmarks);
            refresh();
            return;
        }
        bool same = urls.size() == entries.size();
        for (int i = 0; same && i < urls.size(); ++i)
            same = folderKey(urls[i].toLocalFile()) == entries[i].key;
        if (!same)
            refresh();
    }

    QFileDialog *dialog;
    QAbstractItemView *sidebar;
    QToolButton *addButton;
    QList<Entry> entries;
    bool rebuilding = false;
    bool syncScheduled = false;
};

// ---- sidebar width ----

class SidebarWidthKeeper : public QObject
{
public:
    SidebarWidthKeeper(QFileDialog *dialog, QSplitter *splitter, QWidget *panel)
        : QObject(dialog)
        , splitter(splitter)
        , panel(panel)
    {
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && !applied && watched == parent()) {
            applied = true;
            applyStoredWidth();
            // Again once the layout has settled.
            QTimer::singleShot(0, this, &SidebarWidthKeeper::applyStoredWidth);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void applyStoredWidth()
    {
        const int stored = QSettings().value(QLatin1String(kSidebarWidthKey), -1).toInt();
        const int index = splitter->indexOf(panel);
        QList<int> sizes = splitter->sizes();
        int sum = 0;
        for (int size : std::as_const(sizes))
            sum += size;
        if (stored <= 0 || index < 0 || sizes.size() < 2 || sum <= 0)
            return;
        int width = std::min(stored, sum * 2 / 3);
        width = std::max(width, panel->minimumSizeHint().width());
        width = std::min(width, sum - 1);
        const int difference = sizes[index] - width;
        if (difference == 0)
            return;
        sizes[index == 0 ? 1 : 0] += difference;
        sizes[index] = width;
        splitter->setSizes(sizes);
    }

    QSplitter *splitter;
    QWidget *panel;
    bool applied = false;
};

// ---- mouse back and forward ----

class MouseNavFilter : public QObject
{
public:
    explicit MouseNavFilter(QFileDialog *dialog)
        : QObject(dialog)
        , dialog(dialog)
    {
        qApp->installEventFilter(this);
        if (auto *model = dialog->findChild<QFileSystemModel *>(QStringLiteral("qt_filesystem_model"))) {
            connect(model, &QFileSystemModel::rootPathChanged, this, [this] {
                if (!navigating)
                    forwardStack.clear();
            });
        }
    }
    ~MouseNavFilter() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease
            && type != QEvent::MouseButtonDblClick)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || widget->window() != dialog)
            return false;
        const Qt::MouseButton button = static_cast<QMouseEvent *>(event)->button();
        if (button != Qt::BackButton && button != Qt::ForwardButton)
            return false;
        if (type == QEvent::MouseButtonRelease)
            return true;
        if (button == Qt::BackButton)
            goBack();
        else
            goForward();
        return true;
    }

private:
    void moveTo(const QString &folder)
    {
        navigating = true;
        dialog->setDirectory(folder);
        navigating = false;
        emit dialog->directoryEntered(folder);
    }

    void goBack()
    {
        const QString here = currentFolder(dialog);
        if (here.isEmpty())
            return;
        forwardStack.append(here);
        moveTo(parentFolder(here));
    }

    void goForward()
    {
        if (forwardStack.isEmpty())
            return;
        const QString next = forwardStack.last();
        if (folderKey(parentFolder(next)) != folderKey(currentFolder(dialog)) || !QFileInfo(next).isDir())
            return;
        forwardStack.removeLast();
        moveTo(next);
    }

    QFileDialog *dialog;
    QStringList forwardStack;
    bool navigating = false;
};

// ---- address bar ----

class AddressBarReturnFilter : public QObject
{
public:
    AddressBarReturnFilter(QFileDialog *dialog, QLineEdit *edit, std::function<void()> onAlreadyThere)
        : QObject(dialog)
        , dialog(dialog)
        , edit(edit)
        , onAlreadyThere(std::move(onAlreadyThere))
    {
        edit->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == edit && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                if (navigateTo(dialog, edit->text()) == 2 && onAlreadyThere)
                    onAlreadyThere();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QFileDialog *dialog;
    QLineEdit *edit;
    std::function<void()> onAlreadyThere;
};

// ---- file-type box ----

// The file-type box shows a filter wider than the box (a long list of patterns) cut at
// its end with an ellipsis, instead of clipped in the middle of a pattern. A filter that
// fits is left to the box's own painting.
class ElidedFilterText : public QObject
{
public:
    explicit ElidedFilterText(QComboBox *combo)
        : QObject(combo)
        , combo(combo)
    {
        combo->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != combo || event->type() != QEvent::Paint || combo->isEditable())
            return QObject::eventFilter(watched, event);
        // What QComboBox paints, with the label's text shortened to its room.
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = false;
        option.frame = combo->hasFrame();
        option.iconSize = combo->iconSize();
        option.currentIcon = combo->itemIcon(combo->currentIndex());
        option.subControls = QStyle::SC_All;
        if (combo->hasFocus())
            option.state |= QStyle::State_Selected;
        if (combo->view()->isVisible())
            option.state |= QStyle::State_On;
        QRect room = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        // The styles draw the label a pixel in from each side, after the icon.
        room.adjust(1, 0, -1, 0);
        if (!option.currentIcon.isNull())
            room.setLeft(room.left() + option.iconSize.width() + 4);
        const QString text = combo->currentText();
        const QString shown = combo->fontMetrics().elidedText(text, Qt::ElideRight, room.width());
        if (shown == text)
            return false;
        option.currentText = shown;
        QStylePainter painter(combo);
        painter.setPen(combo->palette().color(QPalette::Text));
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
        return true;
    }

private:
    QComboBox *combo;
};

// The file-type box's drop-down list shows every filter whole: the list may be wider
// than the box (the combo box keeps its popup on the screen, moving it left where
// needed), and only a filter wider than the screen is still shortened.
class WholeFilterPopup : public QObject
{
public:
    explicit WholeFilterPopup(QComboBox *combo)
        : QObject(combo)
        , combo(combo)
    {
        combo->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Measured just before the popup opens (a click or a key on the box), with the
        // fonts and styles the list has by then.
        const QEvent::Type type = event->type();
        if (watched == combo
            && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || type == QEvent::KeyPress
                || type == QEvent::Show))
            fitListWidth();
        return QObject::eventFilter(watched, event);
    }

private:
    void fitListWidth()
    {
        QAbstractItemView *view = combo->view();
        if (!view)
            return;
        view->ensurePolished();
        // The widest row as the list's own delegate draws it, margins included.
        int width = view->sizeHintForColumn(combo->modelColumn()) + 2 * view->frameWidth();
        if (combo->count() > combo->maxVisibleItems())
            width += view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
        if (const QScreen *screen = combo->screen())
            width = std::min(width, screen->availableGeometry().width());
        if (view->minimumWidth() != width)
            view->setMinimumWidth(width);
    }

    QComboBox *combo;
};

// ---- first size ----

// The side of the icons in the file list, which the sidebar takes too (Qt's sidebar
// otherwise draws its folder icons larger than its rows).
QSize listIconSize(QAbstractItemView *view)
{
    if (view->iconSize().isValid())
        return view->iconSize();
    const int side = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    return QSize(side, side);
}

// Widest description the type column shows for the files the filters let through, e.g.
// "JPEG image"; a plain estimate when the filters name no suffix.
int widestTypeText(QFileDialog *dialog, const QFontMetrics &metrics)
{
    const QMimeDatabase mimes;
    int widest = metrics.horizontalAdvance(QFileDialog::tr("Folder"));
    bool sawSuffix = false;
    for (const QString &filter : dialog->nameFilters()) {
        const int open = filter.indexOf(QLatin1Char('('));
        const int close = open >= 0 ? filter.indexOf(QLatin1Char(')'), open + 1) : -1;
        const QString patterns = open >= 0 && close > open ? filter.mid(open + 1, close - open - 1) : filter;
        for (const QString &pattern : patterns.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (!pattern.startsWith(QLatin1String("*.")) || pattern.size() < 3)
                continue;
            sawSuffix = true;
            const QMimeType type =
                mimes.mimeTypeForFile(QStringLiteral("file") + pattern.mid(1), QMimeDatabase::MatchExtension);
            const QString text = type.comment().isEmpty() ? type.name() : type.comment();
            widest = std::max(widest, metrics.horizontalAdvance(text.left(40)));
        }
    }
    if (!sawSuffix)
        widest = std::max(widest, metrics.averageCharWidth() * 16);
    return widest;
}

// Sizes the dialog on its first show so that the detail view's name, size, type and
// date columns and the sidebar's entries show whole: columns narrower than their
// content widen (wider ones, as the user left them, stay), the dialog grows by what
// they need and stays within the screen's available area. A sidebar width the user
// stored is left to SidebarWidthKeeper. Runs before QDialog's own show handling, which
// then centres the dialog at its new size.
class FirstSizeFitter : public QObject
{
public:
    explicit FirstSizeFitter(QFileDialog *dialog)
        : QObject(dialog)
        , dialog(dialog)
    {
        auto *tree = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        auto *sidebar = dialog->findChild<QListView *>(QStringLiteral("sidebar"));
        if (tree && sidebar)
            sidebar->setIconSize(listIconSize(tree));
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && !done && watched == dialog) {
            done = true;
            fit();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Extra width and height the detail view needs; widens its narrow columns.
    QSize treeShortfall(QTreeView *tree)
    {
        QHeaderView *header = tree->header();
        const QFontMetrics metrics(tree->font());
        QStyle *style = tree->style();
        // Text margins of an item, the style sheet's item padding and a little air.
        const int margin = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1)
            + metrics.averageCharWidth() + 4;
        const QSize icon = listIconSize(tree);
        const QDateTime sampleDate(QDate(2028, 12, 28), QTime(20, 58, 58));
        const int needed[] = {
            // name: icon and about 30 characters
            icon.width() + 4 + metrics.averageCharWidth() * 30 + margin,
            // size
            std::max(metrics.horizontalAdvance(QLocale::system().formattedDataSize(1023 * 1024 + 1013)),
                     metrics.horizontalAdvance(QLocale::system().formattedDataSize(999)))
                + margin,
            // type
            widestTypeText(dialog, metrics) + margin,
            // date modified
            metrics.horizontalAdvance(QLocale::system().toString(sampleDate, QLocale::ShortFormat)) + margin,
        };
        int lastVisible = -1;
        for (int logical = 0; logical < header->count(); ++logical) {
            if (!header->isSectionHidden(logical))
                lastVisible = std::max(lastVisible, header->visualIndex(logical));
        }
        int columns = 0;
        for (int logical = 0; logical < header->count(); ++logical) {
            if (header->isSectionHidden(logical))
                continue;
            const int want = logical < int(std::size(needed)) ? needed[logical] : header->sectionSize(logical);
            // The last column stretches over the rest of the view: count what it needs.
            if (header->visualIndex(logical) == lastVisible && header->stretchLastSection()) {
                columns += want;
                continue;
            }
            if (header->sectionSize(logical) < want)
                header->resizeSection(logical, want);
            columns += header->sectionSize(logical);
        }
        const int scrollBar = style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tree);
        const int width = columns + 2 * tree->frameWidth() + scrollBar + 2;
        const int row = std::max(icon.height(), metrics.height()) + 8;
        const int height = header->sizeHint().height() + kFirstShowRows * row + 2 * tree->frameWidth() + scrollBar;
        return QSize(std::max(0, width - tree->width()), std::max(0, height - tree->height()));
    }

    void fit()
    {
        auto *tree = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        auto *sidebar = dialog->findChild<QListView *>(QStringLiteral("sidebar"));
        auto *splitter = dialog->findChild<QSplitter *>(QStringLiteral("splitter"));
        QSize grow = tree ? treeShortfall(tree) : QSize();

        // The sidebar's part of the splitter (its panel when the quick access is in).
        QWidget *part = sidebar;
        while (part && splitter && part->parentWidget() != splitter)
            part = part->parentWidget();
        const int partIndex = part && splitter ? splitter->indexOf(part) : -1;
        const bool widthStored = QSettings().value(QLatin1String(kSidebarWidthKey), -1).toInt() > 0;
        int sidebarWidth = 0;
        if (partIndex >= 0 && !widthStored && splitter->count() == 2) {
            const int scrollBar = sidebar->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, sidebar);
            sidebarWidth = sidebar->sizeHintForColumn(0) + 2 * sidebar->frameWidth() + scrollBar
                + (part->width() - sidebar->width());
            grow.rwidth() += std::max(0, sidebarWidth - part->width());
        }

        if (grow.width() > 0 || grow.height() > 0) {
            QSize target = dialog->size() + grow;
            if (QScreen *screen = dialog->screen()) {
                const QSize room = screen->availableGeometry().size() * 9 / 10;
                target = target.boundedTo(room).expandedTo(dialog->size());
            }
            dialog->resize(target);
        }
        if (sidebarWidth > 0 && splitter->count() == 2) {
            QList<int> sizes = splitter->sizes();
            const int total = sizes[0] + sizes[1];
            const int side = std::min(std::max(sizes[partIndex], sidebarWidth), total / 3);
            if (side != sizes[partIndex] && total > 0) {
                sizes[partIndex] = side;
                sizes[1 - partIndex] = total - side;
                splitter->setSizes(sizes);
            }
        }
    }

    // Rows of the file list the first show has room for.
    static constexpr int kFirstShowRows = 14;

    QFileDialog *dialog;
    bool done = false;
};

// The wildcard patterns of a name filter ("Images (*.png *.jpg)" or "*.png *.jpg").
QStringList filterPatterns(const QString &nameFilter)
{
    QString patterns = nameFilter;
    const qsizetype open = patterns.lastIndexOf(QLatin1Char('('));
    const qsizetype close = patterns.lastIndexOf(QLatin1Char(')'));
    if (open >= 0 && close > open)
        patterns = patterns.mid(open + 1, close - open - 1);
    return patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Qt's file list leaves out files whose names are no valid UTF-8, without a word: a line
// under the list tells how many of the shown folder's files (of the chosen type) it
// leaves out, and its button chooses them, so they can be opened all the same.
void installUnlistedNotice(SaveFileDialog *dialog)
{
    auto *grid = qobject_cast<QGridLayout *>(dialog->layout());
    if (!grid)
        return;
    auto *notice = new QLabel(dialog);
    notice->setObjectName(QStringLiteral("unlistedNotice"));
    notice->setWordWrap(true);
    auto *choose = new QPushButton(QObject::tr("Choose Them"), dialog);
    choose->setObjectName(QStringLiteral("chooseUnlistedButton"));
    choose->setAutoDefault(false);
    choose->setDefault(false);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(notice, 1);
    row->addWidget(choose, 0);
    grid->addLayout(row, grid->rowCount(), 0, 1, std::max(grid->columnCount(), 1));

    auto unlisted = std::make_shared<QStringList>();
    const auto refresh = [dialog, notice, choose, unlisted] {
        unlisted->clear();
        const QStringList patterns = filterPatterns(dialog->selectedNameFilter());
        for (const QString &path : escapedFilesInFolder(currentFolder(dialog))) {
            // Matched by the name as shown: the wildcard's expression takes valid text only.
            if (patterns.isEmpty() || QDir::match(patterns, QFileInfo(shownPath(path)).fileName()))
                unlisted->append(path);
        }
        notice->setText(QObject::tr("%n file(s) in this folder cannot be listed: their names are not valid UTF-8 text.",
                                    nullptr, int(unlisted->size())));
        notice->setVisible(!unlisted->isEmpty());
        choose->setVisible(!unlisted->isEmpty());
    };
    refresh();
    // The model's root follows every way the dialog changes folders (typed, clicked, the
    // address bar, the sidebar); the dialog's own signal stands in without it. One listing
    // per change of folder.
    if (auto *model = dialog->findChild<QFileSystemModel *>(QStringLiteral("qt_filesystem_model")))
        QObject::connect(model, &QFileSystemModel::rootPathChanged, notice, refresh);
    else
        QObject::connect(dialog, &QFileDialog::directoryEntered, notice, refresh);
    QObject::connect(dialog, &QFileDialog::filterSelected, notice, refresh);
    QObject::connect(choose, &QPushButton::clicked, dialog, [dialog, unlisted] {
        if (!unlisted->isEmpty())
            dialog->acceptUnlisted(*unlisted);
    });
}

QStringList runFileDialog(QWidget *parent, const QString &caption, const QString &dir, const QString &filter,
                          QFileDialog::AcceptMode acceptMode, QFileDialog::FileMode fileMode,
                          bool hideNameFilterDetails)
{
    SaveFileDialog dialog(parent, caption, dir);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (hideNameFilterDetails)
        dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(acceptMode);
    dialog.setFileMode(fileMode);
    if (!filter.isEmpty())
        dialog.setNameFilters(filter.split(QStringLiteral(";;")));
    if (acceptMode == QFileDialog::AcceptSave) {
        dialog.setOption(QFileDialog::DontConfirmOverwrite); // accept asks itself
        if (!filter.isEmpty())
            dialog.setDefaultSuffix(suffixFromFilter(filter.section(QStringLiteral(";;"), 0, 0)));
    }
    QFileDialog *raw = &dialog;
    installQuickAccess(raw);
    installMouseNav(raw);
    installAddressBar(raw, [raw] { advanceFromAddressBar(raw); });
    if (fileMode == QFileDialog::ExistingFiles)
        installUnlistedNotice(&dialog);
    applyDarkPalette(raw);
    if (auto *types = raw->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"))) {
        new ElidedFilterText(types);
        new WholeFilterPopup(types);
    }
    new FirstSizeFitter(raw); // after SidebarWidthKeeper: its show filter runs first

    if (dialog.exec() != QDialog::Accepted)
        return {};
    if (!dialog.chosenUnlisted.isEmpty())
        return dialog.chosenUnlisted;
    if (!dialog.acceptedPath.isEmpty())
        return {dialog.acceptedPath};
    return dialog.selectedFiles();
}

} // namespace

QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter,
                        bool hideNameFilterDetails)
{
    return runFileDialog(parent, caption, dir, filter, QFileDialog::AcceptOpen, QFileDialog::ExistingFile,
                         hideNameFilterDetails)
        .value(0);
}

QStringList getOpenFileNames(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    return runFileDialog(parent, caption, dir, filter, QFileDialog::AcceptOpen, QFileDialog::ExistingFiles, false);
}

QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    return runFileDialog(parent, caption, dir, filter, QFileDialog::AcceptSave, QFileDialog::AnyFile, false).value(0);
}

void installQuickAccess(QFileDialog *dialog)
{
    auto *sidebar = dialog->findChild<QListView *>(QStringLiteral("sidebar"));
    auto *splitter = dialog->findChild<QSplitter *>(QStringLiteral("splitter"));
    if (!sidebar || !splitter || splitter->indexOf(sidebar) < 0 || !sidebar->model() || !sidebar->selectionModel())
        return;

    const QList<int> sizes = splitter->sizes();
    const int index = splitter->indexOf(sidebar);
    auto *panel = new QWidget;
    panel->setSizePolicy(sidebar->sizePolicy());
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    splitter->insertWidget(index, panel);
    layout->addWidget(sidebar, 1);
    auto *addButton = new QToolButton(panel);
    addButton->setText(QStringLiteral("+"));
    addButton->setToolTip(QObject::tr("Add current folder to the list"));
    addButton->setAutoRaise(true);
    layout->addWidget(addButton, 0, Qt::AlignLeft);
    if (splitter->count() == sizes.size() && !sizes.isEmpty() && sizes.first() > 0)
        splitter->setSizes(sizes);

    new SidebarWidthKeeper(dialog, splitter, panel);
    QObject::connect(splitter, &QSplitter::splitterMoved, panel, [splitter, panel] {
        const int at = splitter->indexOf(panel);
        if (at < 0)
            return;
        const int width = splitter->sizes().value(at);
        if (width > 0)
            QSettings().setValue(QLatin1String(kSidebarWidthKey), width);
    });

    auto *quickAccess = new QuickAccess(dialog, sidebar, addButton);
    quickAccess->refresh();
    quickAccess->updateAddButton();
}

void installMouseNav(QFileDialog *dialog)
{
    new MouseNavFilter(dialog);
}

void installAddressBar(QFileDialog *dialog, std::function<void()> onAlreadyThere)
{
    auto *grid = qobject_cast<QGridLayout *>(dialog->layout());
    if (!grid)
        return;
    auto *label = new QLabel(QObject::tr("Folder:"), dialog);
    auto *edit = new QLineEdit(dialog);
    edit->setObjectName(QStringLiteral("addressBarEdit"));
    edit->setPlaceholderText(QObject::tr("Paste or type a folder path, then press Enter"));
    edit->setClearButtonEnabled(true);
    new AddressBarReturnFilter(dialog, edit, std::move(onAlreadyThere));
    auto *go = new QPushButton(QObject::tr("Go"), dialog);
    go->setAutoDefault(false);
    go->setDefault(false);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(edit, 1);
    row->addWidget(go, 0);

    struct Placed
    {
        QLayoutItem *item;
        int row, column, rowSpan, columnSpan;
    };
    QList<Placed> placed;
    for (int i = 0; i < grid->count(); ++i) {
        Placed p{nullptr, 0, 0, 0, 0};
        grid->getItemPosition(i, &p.row, &p.column, &p.rowSpan, &p.columnSpan);
        placed.append(p);
    }
    for (int i = placed.size() - 1; i >= 0; --i)
        placed[i].item = grid->takeAt(i);
    for (const Placed &p : std::as_const(placed))
        grid->addItem(p.item, p.row + 1, p.column, p.rowSpan, p.columnSpan);
    const int columns = std::max(grid->columnCount(), 2);
    grid->addWidget(label, 0, 0);
    grid->addLayout(row, 0, 1, 1, columns - 1);

    QObject::connect(go, &QPushButton::clicked, dialog, [dialog, edit] { navigateTo(dialog, edit->text()); });
    edit->setText(QDir::toNativeSeparators(dialog->directory().absolutePath()));
    // The bar shows the folder the dialog shows. The model's root follows every way the
    // folder changes (a folder typed into the file name field, the Back and Up buttons,
    // "Look in", the sidebar, a double-click), while the dialog's own signal leaves some
    // of them out; it stands in only where the model is missing.
    const auto show = [edit](const QString &folder) { edit->setText(QDir::toNativeSeparators(folder)); };
    if (auto *model = dialog->findChild<QFileSystemModel *>(QStringLiteral("qt_filesystem_model")))
        QObject::connect(model, &QFileSystemModel::rootPathChanged, edit, show);
    else
        QObject::connect(dialog, &QFileDialog::directoryEntered, edit, show);
}

void applyDarkPalette(QWidget *widget)
{
    QPalette palette = widget->palette();
    const QColor text(QStringLiteral("#dcdcdc"));
    const QColor panel(QStringLiteral("#2d2d2d"));
    palette.setBrush(QPalette::All, QPalette::Window, QColor(QStringLiteral("#1e1e1e")));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
        palette.setBrush(QPalette::All, role, text);
    palette.setBrush(QPalette::All, QPalette::Base, QColor(QStringLiteral("#141414")));
    for (QPalette::ColorRole role : {QPalette::AlternateBase, QPalette::Button, QPalette::ToolTipBase})
        palette.setBrush(QPalette::All, role, panel);
    palette.setBrush(QPalette::All, QPalette::Highlight, QColor(QStringLiteral("#0078d7")));
    palette.setBrush(QPalette::All, QPalette::HighlightedText, QColor(QStringLiteral("#ffffff")));
    palette.setBrush(QPalette::All, QPalette::PlaceholderText, QColor(QStringLiteral("#808080")));
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setBrush(QPalette::Disabled, role, QColor(QStringLiteral("#808080")));
    widget->setPalette(palette);

    // The dark title bar needs the native window, which the platform layer takes only
    // from the shown top-level window (never here: a native id taken before the dialog
    // is shown turns the parent window's widgets native on X11).
    applyDarkTitleBar(widget);
}

void fitFirstSize(QFileDialog *dialog)
{
    new FirstSizeFitter(dialog);
}

QString shownFolder(QFileDialog *dialog)
{
    return currentFolder(dialog);
}

bool hasHiddenDefaults()
{
    return !readList(kHiddenDefaultsKey).isEmpty();
}

void restoreDefaultLocations()
{
    QSettings().remove(QLatin1String(kHiddenDefaultsKey));
}

} // namespace FileDialogUtil
