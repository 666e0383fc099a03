#pragma once
// The window stage: the widgets, the web engine and the start sequence. On Linux it is a
// shared object carried inside the executable, opened only once main has started the update
// decision's work: the web engine and the many libraries it pulls in (every symbol bound at
// load) would otherwise hold the manifest request back until the loader is done with them.
// Windows links it in.

#include <string>

namespace kestro {

struct UiStageStart;
using UiStageEntry = int (*)(const UiStageStart *start);

// The stage's entry point, or null with a reason in error.
UiStageEntry OpenUiStage(std::string *error);

} // namespace kestro
