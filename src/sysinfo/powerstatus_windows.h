#pragma once
// The reading of GetSystemPowerStatus that the Windows probe uses, apart so that every
// flag and percentage can be checked, not only the machine's own.

#include "sysinfo/sysinfo.h"

namespace kestro::os {

PowerSupply PowerSupplyFromStatus(unsigned batteryFlag, unsigned batteryLifePercent);

} // namespace kestro::os
