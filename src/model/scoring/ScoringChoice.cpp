/*
 * Maps a scoring's name to its rule and the rule to a scoring object that the caller owns. An
 * unknown name is reported by the return value, an unsupported combination by an exception.
 */
#include "model/scoring/ScoringChoice.h"

#include <stdexcept>

#include "model/mixture/EigenvectorScoring.h"
#include "model/mixture/IModel.h"
#include "model/projection/ProjectionScoring.h"

bool scoringRuleNamed(const std::string& name, ScoringRule& rule) {
  if (name == "projection") {
    rule = ScoringRule::projection;
    return true;
  }
  if (name == "eigenvector") {
    rule = ScoringRule::eigenvector;
    return true;
  }
  // rule keeps the value it had, so the caller must test the result before using it.
  return false;
}

bool readsHeldCurves(ScoringRule rule) { return rule == ScoringRule::eigenvector; }

std::unique_ptr<IClusterScoring> makeScoring(ScoringRule rule, const IModel& model,
                                             const ProjectionForm& form) {
  if (rule == ScoringRule::projection) return std::make_unique<ProjectionScoring>(model, form);
  // its PCA reads every curve of the fit
  if (model.reducer->nbProcesses() > 1)
    throw std::invalid_argument("the eigenvector scoring fits curves held by one process only: use the projection scoring");
  // This scoring takes neither model nor form at construction; form is ignored here.
  return std::make_unique<EigenvectorScoring>();
}
