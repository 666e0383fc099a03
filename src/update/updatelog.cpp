/*
 * Defines the update logging category, named "kestro.update", declared in updatelog.h.
 */
#include "update/updatelog.h"

namespace kestro {
Q_LOGGING_CATEGORY(lcUpdate, "kestro.update")
} // namespace kestro
