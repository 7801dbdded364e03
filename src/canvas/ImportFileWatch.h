// A hook on the reading of the image files of an import, for tests.
#pragma once

#include <QString>

#include <functional>

// Called on the worker thread that reads and decodes one image file of an import, before
// it starts, with the file's path (tests hold a file there to see what the window does
// meanwhile). Empty by default.
std::function<void(const QString &)> &importFileReadWatcherForTests();
