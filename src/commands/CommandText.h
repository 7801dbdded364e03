// Undo-entry texts. The commands are not QObjects, so their texts share the translation
// context of the generic translator.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <cstddef>

inline QString commandText(const char *text)
{
    return QCoreApplication::translate("QObject", text);
}

// The text with its "%1" replaced by the count.
inline QString countedText(const char *text, std::size_t count)
{
    return commandText(text).arg(static_cast<qulonglong>(count));
}
