#ifndef CORVALANE_HAND_SET_MIXTURE_H
#define CORVALANE_HAND_SET_MIXTURE_H

// Mixture states written by hand (proportions, kept scores, their means and
// variances) and their direct evaluation: the joint densities as plain
// products of normal densities, without logarithms. The direct products are
// the reference the log-space E-step and log-likelihood must reproduce
// wherever they neither underflow nor overflow.

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <vector>

#include "model/mixture/Model.h"

namespace testsupport {

struct HandSetCluster {
  double proportion;
  Eigen::MatrixXd scores;    // n x d_k scores of every curve on the kept components
  std::vector<double> mean;  // d_k
  std::vector<double> var;   // d_k
};

// A model of K = clusters.size() clusters whose parameters are exactly the
// given ones. The curves' coefficients are irrelevant to the E-step and are
// zero; tik has the right shape so that the E-step knows n.
inline Model handSetModel(const std::vector<HandSetCluster>& clusters, int n) {
  const int K = static_cast<int>(clusters.size());
  int m = 1;
  for (const auto& c : clusters) m = std::max(m, static_cast<int>(c.mean.size()));
  Model model(Eigen::MatrixXd::Zero(n, m), Eigen::MatrixXd::Identity(m, m), K, 0.2);
  model.param.proportions.resize(1, K);
  model.param.scoresMean = Eigen::MatrixXd::Zero(K, m);
  model.param.scoresVar = Eigen::MatrixXd::Zero(K, m);
  for (int k = 0; k < K; ++k) {
    const auto& c = clusters[k];
    model.param.proportions(0, k) = c.proportion;
    model.param.dimensions(k) = static_cast<int>(c.mean.size());
    model.param.clusterScores[k] = c.scores;
    for (size_t j = 0; j < c.mean.size(); ++j) {
      model.param.scoresMean(k, j) = c.mean[j];
      model.param.scoresVar(k, j) = c.var[j];
    }
  }
  model.tik = Eigen::MatrixXd::Zero(n, K);
  return model;
}

// F(i, k) = proportion_k * prod_j phi(score_ij; mean_kj, sqrt(var_kj)), with
// the model's own gaussianDensity.
inline Eigen::MatrixXd directJointDensities(Model& model) {
  const int n = static_cast<int>(model.coefs.rows());
  Eigen::MatrixXd F(n, model.K);
  for (int k = 0; k < model.K; ++k) {
    F.col(k).setConstant(model.param.proportions(0, k));
    for (int j = 0; j < model.param.dimensions(k); ++j)
      F.col(k).array() *= model
                              .gaussianDensity(model.param.clusterScores[k].col(j),
                                               model.param.scoresMean(k, j),
                                               std::sqrt(model.param.scoresVar(k, j)))
                              .array();
  }
  return F;
}

inline Eigen::MatrixXd directPosteriors(const Eigen::MatrixXd& F) {
  Eigen::MatrixXd t = F;
  for (int i = 0; i < t.rows(); ++i) t.row(i) /= F.row(i).sum();
  return t;
}

inline double directLoglikelihood(const Eigen::MatrixXd& F) {
  double total = 0.0;
  for (int i = 0; i < F.rows(); ++i) total += std::log(F.row(i).sum());
  return total;
}

// log phi(x; mean, var), written out.
inline double logNormal(double x, double mean, double var) {
  return -(x - mean) * (x - mean) / (2.0 * var) - 0.5 * std::log(2.0 * M_PI * var);
}

inline double logSumExp(const std::vector<double>& a) {
  double top = a[0];
  for (double v : a) top = std::max(top, v);
  double s = 0.0;
  for (double v : a) s += std::exp(v - top);
  return top + std::log(s);
}

}  // namespace testsupport

#endif
