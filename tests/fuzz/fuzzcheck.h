#pragma once
// The fuzz targets' assertion: any broken property ends the run as a crash libFuzzer keeps.

#include <cstdlib>

inline void Check(bool condition)
{
    if (!condition)
        std::abort();
}
