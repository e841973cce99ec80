#include "model/scoring/ScoringChoice.h"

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
  return false;
}

bool readsHeldCurves(ScoringRule rule) { return rule == ScoringRule::eigenvector; }

std::unique_ptr<IClusterScoring> makeScoring(ScoringRule rule, const IModel& model,
                                             const ProjectionForm& form) {
  if (rule == ScoringRule::projection) return std::make_unique<ProjectionScoring>(model, form);
  return std::make_unique<EigenvectorScoring>();
}
