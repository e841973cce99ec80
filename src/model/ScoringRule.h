#ifndef CORVALANE_SCORINGRULE_H
#define CORVALANE_SCORINGRULE_H

// How a cluster scores the curves.
// - eigenvector: each cluster's scores are the entries of the unit-norm
//   curve-space eigenvectors of its weighted PCA, and a curve's density is the
//   product of normal densities of its scores on the kept components.
// - projection: each cluster is a Gaussian with a d_k-dimensional principal
//   subspace and an isotropic residual in the rest of the function space
//   (probabilistic PCA in the Gram-whitened coordinates); every curve is
//   scored by projecting it on the cluster's mean and principal functions.
enum class ScoringRule { eigenvector, projection };

#endif
