// Precompiled Qt headers for the library, the tests and the benchmarks.
#pragma once
#ifdef __cplusplus
#include <QtCore>
#include <QtGui>
#include <QtWidgets>
#include <QtSql>
#include <QtConcurrent>
#include <algorithm>
#include <memory>
#include <vector>
#endif
