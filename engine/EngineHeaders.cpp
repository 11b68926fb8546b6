// Every header of the engine library in one translation unit, compiled without JUCE on the include
// path: a header that pulls in anything of the framework stops the library's build here.

#include "CaptureRing.h"
#include "Crusher.h"
#include "Delay.h"
#include "DspCommon.h"
#include "Engine.h"
#include "GrainKernels.h"
#include "GrainScheduler.h"
#include "GrainSegments.h"
#include "GrainVoices.h"
#include "GrainWindows.h"
#include "Granular.h"
#include "LinearRamp.h"
#include "ParameterTable.h"
#include "Reverb.h"
#include "Simd.h"
#include "SpectralFreeze.h"
