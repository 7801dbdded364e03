// Checking the result of QRhiResource::create().
//
// A GPU object whose create() failed must not be bound or uploaded to. Callers drop
// such an object and carry on without it; the failure is logged once per kind of
// object for the life of the process, so a frame loop that keeps failing does not
// flood the log.
#pragma once

#include <QtGlobal>

// Returns `created`; on the first failure for `what` logs a warning naming it.
// GUI thread only.
bool checkRhiCreate(bool created, const char *what);

class QRhiBuffer;

// Grows `buffer` to at least `bytes` (setSize, then create); buffers never shrink.
// False for a null buffer or when the new size cannot be created, in which case the
// buffer keeps no storage and must not be used this frame. GUI thread only.
bool growRhiBuffer(QRhiBuffer *buffer, qint64 bytes);
