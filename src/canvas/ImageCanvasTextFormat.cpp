// The text format bar on the canvas: shown above the text in edit or the selected texts,
// kept in step with their formats, and its choices applied: to the text in edit through
// the item's own format calls (they join the edit's undo entry at its commit), or to
// every selected text at once as one undo entry. Colour choices are previewed live while
// the colour popover is open and committed or undone when it closes.

#include "canvas/ImageCanvas.h"
#include "canvas/ItemQueries.h"

#include "commands/TextCommands.h"
#include "dialogs/TextPreferences.h"
#include "items/MovableTextItem.h"
#include "widgets/TextFormatBar.h"

#include <QGraphicsScene>
#include <QScrollBar>
#include <QSettings>
#include <QTextCharFormat>
#include <QUndoStack>

#include <algorithm>

namespace {

// Weights the bar sets on whole texts: bold, and the light weight that un-bolds them.
constexpr int kBarBoldWeight = 700;
constexpr int kBarRegularWeight = 200;

QTextCharFormat foregroundFormat(const QColor &color)
{
    QTextCharFormat format;
    format.setForeground(color);
    return format;
}

} // namespace

void ImageCanvas::createTextFormatBar()
{
    textFormatBar = new TextFormatBar(this, viewport());
    // The four toggles and clear formatting: the text in edit takes them as part of its
    // edit; otherwise they reach every selected text as one entry.
    // One toggle: the text in edit's own setter, or the format for the selected texts.
    const auto connectToggle = [this](void (TextFormatBar::*toggled)(bool), void (MovableTextItem::*setter)(bool),
                                      QTextCharFormat (*formatFor)(bool)) {
        connect(textFormatBar, toggled, this, [this, setter, formatFor](bool on) {
            if (textInEdit) {
                (textInEdit->*setter)(on);
                syncTextFormatBar();
                return;
            }
            applyTextFormat(formatFor(on));
        });
    };
    connectToggle(&TextFormatBar::boldToggled, &MovableTextItem::setBold, [](bool on) {
        QTextCharFormat format;
        format.setFontWeight(on ? kBarBoldWeight : kBarRegularWeight);
        return format;
    });
    connectToggle(&TextFormatBar::italicToggled, &MovableTextItem::setItalic, [](bool on) {
        QTextCharFormat format;
        format.setFontItalic(on);
        return format;
    });
    connectToggle(&TextFormatBar::underlineToggled, &MovableTextItem::setUnderline, [](bool on) {
        QTextCharFormat format;
        format.setUnderlineStyle(on ? QTextCharFormat::SingleUnderline : QTextCharFormat::NoUnderline);
        return format;
    });
    connectToggle(&TextFormatBar::strikethroughToggled, &MovableTextItem::setStrikeOut, [](bool on) {
        QTextCharFormat format;
        format.setFontStrikeOut(on);
        return format;
    });
    connect(textFormatBar, &TextFormatBar::normalClicked, this, [this] {
        if (textInEdit) {
            textInEdit->clearFormatting();
            syncTextFormatBar();
            return;
        }
        clearTextFormatting();
    });
    connect(textFormatBar, &TextFormatBar::colorPreviewed, this, &ImageCanvas::previewTextColor);
    connect(textFormatBar, &TextFormatBar::colorSelected, this, &ImageCanvas::commitTextColor);
    connect(textFormatBar, &TextFormatBar::colorPickCancelled, this, &ImageCanvas::cancelTextColorPick);
    connect(textFormatBar, &TextFormatBar::bgColorPreviewed, this, &ImageCanvas::previewTextBgColor);
    connect(textFormatBar, &TextFormatBar::bgColorSelected, this, &ImageCanvas::commitTextBgColor);
    connect(textFormatBar, &TextFormatBar::bgColorPickCancelled, this, &ImageCanvas::cancelTextBgColorPick);
    connect(textFormatBar, &TextFormatBar::alignmentChanged, this, &ImageCanvas::applyTitleAlignment);

    // The bar stands over its text on screen: scrolling moves it along.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &ImageCanvas::placeVisibleTextFormatBar);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ImageCanvas::placeVisibleTextFormatBar);
}

std::vector<MovableTextItem *> ImageCanvas::selectedTextItems() const
{
    std::vector<MovableTextItem *> texts;
    if (!scene || (heldStep && !heldStep->anyText))
        return texts;
    for (QGraphicsItem *item : selectionList()) {
        if (MovableTextItem *text = textItemOf(item))
            texts.push_back(text);
    }
    return texts;
}

// ---- showing, placing and filling the bar ---------------------------------------------

void ImageCanvas::updateTextFormatBar()
{
    // The edit shows the bar itself, from its start to its end.
    if (!textFormatBar || textInEdit)
        return;
    const std::vector<MovableTextItem *> texts = selectedTextItems();
    if (texts.empty()) {
        textFormatBar->hide();
        return;
    }
    const auto title = std::find_if(texts.begin(), texts.end(), [](const MovableTextItem *t) { return t->isTitle; });
    if (title != texts.end())
        textFormatBar->setAlignmentRowVisible(true, (*title)->titleAlignment);
    else
        textFormatBar->setAlignmentRowVisible(false, QStringLiteral("center"));
    syncTextFormatBar();
    positionTextFormatBar();
    textFormatBar->show();
    textFormatBar->raise();
}

void ImageCanvas::positionTextFormatBar()
{
    if (!textFormatBar)
        return;
    QRectF area;
    bool found = false;
    if (textInEdit) {
        area = textInEdit->mapRectToScene(textInEdit->boundingRect());
        found = true;
    } else {
        for (MovableTextItem *text : selectedTextItems()) {
            area = found ? area.united(text->sceneBoundingRect()) : text->sceneBoundingRect();
            found = true;
        }
    }
    if (found)
        textFormatBar->reposition(area);
}

void ImageCanvas::placeVisibleTextFormatBar()
{
    // isHidden rather than isVisible: the bar counts as shown on a canvas not yet on screen.
    if (textFormatBar && !textFormatBar->isHidden())
        positionTextFormatBar();
}

void ImageCanvas::syncTextFormatBar()
{
    if (!textFormatBar)
        return;
    MovableTextItem *source = textInEdit;
    if (!source) {
        const std::vector<MovableTextItem *> texts = selectedTextItems();
        if (texts.empty())
            return;
        source = texts.front();
    }
    const TextFormatState state = source->formatState();
    QColor background = source->bgColor;
    if (!background.isValid())
        background = textPreferences ? textPreferences->backgroundColor() : QColor(10, 10, 10);
    textFormatBar->setFormatState(state.bold, state.italic, state.underline, state.strikeOut, state.textColor,
                                  background);
}

// ---- formats on whole selected texts --------------------------------------------------

void ImageCanvas::pushTextHtmlChanges(const QString &macroText, const std::vector<TextColorPreview> &before)
{
    std::vector<TextColorPreview> changed;
    for (const TextColorPreview &entry : before) {
        if (entry.item && entry.item->toHtml() != entry.html)
            changed.push_back(entry);
    }
    // An entry that undoes nothing would only clutter the history.
    if (changed.empty())
        return;
    undoStack->beginMacro(macroText);
    for (const TextColorPreview &entry : changed)
        pushUndoCommand(new EditTextCommand(entry.item, entry.html, entry.item->toHtml()));
    endUndoMacro();
}

void ImageCanvas::applyTextFormat(const QTextCharFormat &format)
{
    if (rejectIfLocked())
        return;
    const std::vector<MovableTextItem *> texts = selectedTextItems();
    if (texts.empty())
        return;
    std::vector<TextColorPreview> before;
    for (MovableTextItem *text : texts) {
        before.push_back({text, text->toHtml()});
        text->mergeFormatAll(format);
    }
    pushTextHtmlChanges(tr("Format Text"), before);
    syncTextFormatBar();
}

void ImageCanvas::clearTextFormatting()
{
    if (rejectIfLocked())
        return;
    const std::vector<MovableTextItem *> texts = selectedTextItems();
    if (texts.empty())
        return;
    std::vector<TextColorPreview> before;
    for (MovableTextItem *text : texts) {
        before.push_back({text, text->toHtml()});
        text->clearFormattingAll();
    }
    pushTextHtmlChanges(tr("Clear Formatting"), before);
    syncTextFormatBar();
}

// ---- the text colour ------------------------------------------------------------------
// The preference text colour (the colour of new text) follows every colour shown, and
// stays at the last one when the pick is cancelled.

bool ImageCanvas::applyTextColorToEdit(const QColor &color)
{
    if (textPreferences)
        textPreferences->setTextColor(color);
    if (!textInEdit)
        return false;
    textInEdit->setTextColor(color);
    syncTextFormatBar();
    return true;
}

void ImageCanvas::previewTextColor(const QColor &color)
{
    if (applyTextColorToEdit(color))
        return;
    if (rejectIfLocked())
        return;
    if (textColorPreview.empty()) {
        for (MovableTextItem *text : selectedTextItems())
            textColorPreview.push_back({text, text->toHtml()});
    }
    // The recorded texts are those the preview changes, so that a cancel puts back each
    // one it touched.
    const QTextCharFormat format = foregroundFormat(color);
    for (const TextColorPreview &entry : textColorPreview)
        entry.item->mergeFormatAll(format);
    syncTextFormatBar();
}

void ImageCanvas::commitTextColor(const QColor &color)
{
    if (applyTextColorToEdit(color))
        return;
    if (rejectIfLocked())
        return;
    std::vector<TextColorPreview> before;
    before.swap(textColorPreview);
    if (before.empty())
        applyTextFormat(foregroundFormat(color)); // a colour chosen without any preview
    else
        pushTextHtmlChanges(tr("Format Text"), before);
    syncTextFormatBar();
}

void ImageCanvas::cancelTextColorPick()
{
    std::vector<TextColorPreview> before;
    before.swap(textColorPreview);
    for (const TextColorPreview &entry : before)
        entry.item->setHtml(entry.html);
    syncTextFormatBar();
}

// ---- the background colour ------------------------------------------------------------
// Its targets are the text in edit, else the selected texts; a background change is its
// own entry even during an edit.

std::vector<ImageCanvas::TextBgColorPreview> ImageCanvas::textBgColorTargets() const
{
    if (textInEdit)
        return {{textInEdit, textInEdit->bgColor}};
    std::vector<TextBgColorPreview> targets;
    for (MovableTextItem *text : selectedTextItems())
        targets.push_back({text, text->bgColor});
    return targets;
}

void ImageCanvas::previewTextBgColor(const QColor &color)
{
    if (rejectIfLocked())
        return;
    if (bgColorPreview.empty())
        bgColorPreview = textBgColorTargets();
    for (const TextBgColorPreview &entry : bgColorPreview)
        entry.item->setBackgroundColor(color);
    repaintViewport();
}

void ImageCanvas::commitTextBgColor(const QColor &color)
{
    if (rejectIfLocked())
        return;
    std::vector<TextBgColorPreview> before;
    before.swap(bgColorPreview);
    if (before.empty())
        before = textBgColorTargets();
    std::vector<SetTextBgColorCommand::Entry> changed;
    for (const TextBgColorPreview &entry : before) {
        entry.item->setBackgroundColor(color);
        if (entry.color != color)
            changed.push_back({entry.item, entry.color});
    }
    // Texts that already had the colour record nothing. A text created for the edit in
    // progress has no entry of its own yet: the colour is part of its first state, and a
    // command naming it would outlive it when the edit ends empty and removes it.
    if (!changed.empty() && !(textInEdit && textEditIsNew))
        pushUndoCommand(new SetTextBgColorCommand(this, std::move(changed), color));
    repaintViewport();
    syncTextFormatBar();
}

void ImageCanvas::cancelTextBgColorPick()
{
    std::vector<TextBgColorPreview> before;
    before.swap(bgColorPreview);
    for (const TextBgColorPreview &entry : before)
        entry.item->setBackgroundColor(entry.color);
    repaintViewport();
    syncTextFormatBar();
}

void ImageCanvas::forgetTextFormatTargets(const QSet<QGraphicsItem *> &leaving)
{
    const auto textLeaves = [&leaving](MovableTextItem *text) {
        return leaving.contains(static_cast<QGraphicsItem *>(text));
    };
    textColorPreview.erase(std::remove_if(textColorPreview.begin(), textColorPreview.end(),
                                          [&](const TextColorPreview &e) { return textLeaves(e.item); }),
                           textColorPreview.end());
    bgColorPreview.erase(std::remove_if(bgColorPreview.begin(), bgColorPreview.end(),
                                        [&](const TextBgColorPreview &e) { return textLeaves(e.item); }),
                         bgColorPreview.end());
}

// ---- title alignment ------------------------------------------------------------------

void ImageCanvas::applyTitleAlignment(const QString &alignment)
{
    if (rejectIfLocked())
        return;
    // New titles take the last alignment chosen, whether or not any title changes now.
    QSettings().setValue(QStringLiteral("title/alignment"), alignment);

    if (textInEdit && textInEdit->isTitle) {
        if (textInEdit->titleAlignment == alignment)
            return;
        // The click on the bar may have started the focus-loss commit; the edit goes on.
        textCommitTimer.stop();
        std::vector<TitleAlignmentCommand::Entry> entries{{textInEdit, textInEdit->titleAlignment}};
        textInEdit->titleAlignment = alignment;
        textInEdit->repositionTitle();
        // A title created for this edit gets its first entry when the edit ends; until
        // then its alignment is part of its first state (and a command naming it would
        // outlive it when the edit ends empty and removes it).
        if (!textEditIsNew)
            pushUndoCommand(new TitleAlignmentCommand(std::move(entries), alignment));
        if (textInEdit)
            textInEdit->setFocus(Qt::OtherFocusReason);
        positionTextFormatBar();
        return;
    }

    std::vector<TitleAlignmentCommand::Entry> entries;
    for (MovableTextItem *text : selectedTextItems()) {
        if (text->isTitle && text->titleAlignment != alignment)
            entries.push_back({text, text->titleAlignment});
    }
    if (entries.empty())
        return;
    for (const TitleAlignmentCommand::Entry &entry : entries) {
        entry.title->titleAlignment = alignment;
        entry.title->repositionTitle();
    }
    pushUndoCommand(new TitleAlignmentCommand(std::move(entries), alignment));
    positionTextFormatBar();
}
