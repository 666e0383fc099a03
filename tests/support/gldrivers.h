#pragma once
// Mesa unloads its GL driver when the display closes, before the leak check at exit; what
// the driver keeps to the end would then be reported under whatever module has taken its
// place. Kept loaded, such a report names the driver, which tests/lsan.supp lists. Called
// by the GUI test programs once their tests have run.
#include <cstring>
#include <dlfcn.h>
#include <link.h>

inline void KeepGlDriversLoaded()
{
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}
