/*
 * Declares lcUpdate, the logging category for update code, defined in updatelog.cpp.
 */
#pragma once
#include <QLoggingCategory>

namespace kestro {
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)
} // namespace kestro
