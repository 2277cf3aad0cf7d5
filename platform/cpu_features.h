// What the processor offers beyond the baseline the program is built for, checked once.
#pragma once

namespace platform {

// x86-64 AVX2; false on other processors.
bool CpuHasAvx2();

}  // namespace platform
