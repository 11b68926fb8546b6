#include "SpectralFreeze.h"

namespace mv
{

void SpectralFreeze::prepare (double, uint32_t seed) { rngState = seed; }
void SpectralFreeze::capture() noexcept {}
void SpectralFreeze::synthFrame() noexcept {}
float SpectralFreeze::processSample (float x) noexcept { return x; }

} // namespace mv
