#ifndef CORVALANE_PACKETKERNELS_H
#define CORVALANE_PACKETKERNELS_H

// The projection E-step's product now lives in DirectionsProduct.h; this
// header only forwards to it until the E-step includes that directly.
#include "model/kernels/DirectionsProduct.h"

#endif
