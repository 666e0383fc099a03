#include "host/hostlog.h"

namespace kestro {
Q_LOGGING_CATEGORY(lcHost, "kestro.host")
} // namespace kestro
