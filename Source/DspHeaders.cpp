// Every header of the engine library in one translation unit, compiled without JUCE on the include
// path: a header that pulls in anything of the framework stops the library's build here.

#include "CaptureRing.h"
#include "Crusher.h"
#include "Delay.h"
#include "DspCommon.h"
#include "GrainScheduler.h"
#include "GrainVoices.h"
#include "Granular.h"
#include "Reverb.h"
#include "SpectralFreeze.h"
