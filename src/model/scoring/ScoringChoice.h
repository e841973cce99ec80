#ifndef CORVALANE_SCORINGCHOICE_H
#define CORVALANE_SCORINGCHOICE_H

// The choice of a fit's cluster scoring, by name, made once when its model is
// made.
// - "eigenvector": each cluster's scores are the entries of the unit-norm
//   curve-space eigenvectors of its weighted PCA, and a curve's density is the
//   product of normal densities of its scores on the kept components.
// - "projection": each cluster is a Gaussian with a d_k-dimensional principal
//   subspace and an isotropic residual in the rest of the function space
//   (probabilistic PCA in the Gram-whitened coordinates); every curve is
//   scored by projecting it on the cluster's mean and principal functions.

#include <memory>
#include <string>

#include "model/mixture/ClusterScoring.h"
#include "model/projection/ProjectionForm.h"

class IModel;

enum class ScoringRule { eigenvector, projection };

// The rule of that name; false for a name no scoring has.
bool scoringRuleNamed(const std::string& name, ScoringRule& rule);

// Whether the scoring's steps read a dense matrix of curves the model holds
// (rather than a view of the caller's memory).
bool readsHeldCurves(ScoringRule rule);

// The scoring of `rule` for `model`, whose curves, Gram matrix and thread
// count are set; the projection scoring takes `form` and whitens the curves
// here. The eigenvector scoring reads a matrix the model holds, and only
// the curves of a model of one process (IModel::reducer).
std::unique_ptr<IClusterScoring> makeScoring(ScoringRule rule, const IModel& model,
                                             const ProjectionForm& form = ProjectionForm());

#endif
