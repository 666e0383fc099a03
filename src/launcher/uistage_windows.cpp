#include "launcher/uistage.h"

#include "app/uistagestart.h"

namespace kestro {

// One stage: the executable links the windows in, as the system loads DLLs it needs.
UiStageEntry OpenUiStage(std::string *)
{
    return &kestro_ui_stage_main;
}

} // namespace kestro
