#ifndef CORVALANE_RUNIFSOURCE_H
#define CORVALANE_RUNIFSOURCE_H

#include <R.h>
#include <Rmath.h>

#include "model/starts/IRandomSource.h"

// Draws from R's generator, so set.seed() fixes every random start of a fit.
// The caller holds an Rcpp::RNGScope for the life of the source.
class RUnifSource : public IRandomSource {
public:
  int draw() override {
    const int r = static_cast<int>(unif_rand() * (randMax + 1.0));
    return r > randMax ? randMax : r;
  }
};

#endif
