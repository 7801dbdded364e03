// The one place that includes Qt's rendering hardware interface.
//
// On Qt 6.4 QRhi, QShader and the backend init structures are private headers
// (target Qt6::GuiPrivate); from Qt 6.6 on they are public as <rhi/qrhi.h> with the
// same class names. Every file of the program that needs QRhi includes this header
// instead of the private ones, so moving to the public headers touches only this file.
#pragma once

#include <QtGui/private/qrhi_p.h>
#include <QtGui/private/qrhigles2_p.h>
#include <QtGui/private/qrhinull_p.h>
#include <QtGui/private/qshader_p.h>
#if QT_CONFIG(vulkan)
#include <QtGui/private/qrhivulkan_p.h>
#endif
