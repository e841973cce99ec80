#ifndef CORVALANE_WHITENED_CURVES_CACHE_H
#define CORVALANE_WHITENED_CURVES_CACHE_H

#include <Eigen/Dense>
#include <memory>
#include <utility>
#include <vector>

#include "model/pca/Whitening.h"

// What the fits of one set of curves share: the curves checked once (finite,
// and the power-of-two scale they are fitted at) and whitened once per
// common-subspace share. Every engine call of a clustering call fits the same
// curves, so the first call fills it and the others read it. It is bound to
// the first curves it sees, by the address and shape of their storage, the
// Gram matrix and a few rows kept as a check; any other curves are not
// served by it (holds() is false), and are checked and whitened as without it.
class WhitenedCurvesCache {
public:
  bool bound() const { return data_ != nullptr; }

  // Binds the cache to curves that passed the input checks, fitted at 2^-scaleExponent.
  void bind(const Eigen::Ref<const Eigen::MatrixXd>& coefs, const Eigen::MatrixXd& basisProd,
            int scaleExponent) {
    data_ = coefs.data();
    rows_ = coefs.rows();
    cols_ = coefs.cols();
    outerStride_ = coefs.outerStride();
    basisProd_ = basisProd;
    scaleExponent_ = scaleExponent;
    sampleRows_ = sampleRowsOf(rows_);
    samples_.resize(static_cast<Eigen::Index>(sampleRows_.size()), cols_);
    for (std::size_t s = 0; s < sampleRows_.size(); ++s)
      samples_.row(static_cast<Eigen::Index>(s)) = coefs.row(sampleRows_[s]);
    whitened_.clear();
  }

  // Whether these are the curves the cache was bound to.
  bool holds(const Eigen::Ref<const Eigen::MatrixXd>& coefs, const Eigen::MatrixXd& basisProd) const {
    if (!bound() || coefs.data() != data_ || coefs.rows() != rows_ || coefs.cols() != cols_ ||
        coefs.outerStride() != outerStride_ || basisProd.rows() != basisProd_.rows() ||
        basisProd.cols() != basisProd_.cols() || basisProd != basisProd_)
      return false;
    for (std::size_t s = 0; s < sampleRows_.size(); ++s)
      if (coefs.row(sampleRows_[s]) != samples_.row(static_cast<Eigen::Index>(s))) return false;
    return true;
  }

  int scaleExponent() const { return scaleExponent_; }

  // The curves whitened for this common-subspace share, or null.
  std::shared_ptr<const WhitenedData> whitened(double subspaceVariance) const {
    for (const auto& entry : whitened_)
      if (entry.first == subspaceVariance) return entry.second;
    return nullptr;
  }

  void store(double subspaceVariance, std::shared_ptr<const WhitenedData> data) {
    whitened_.emplace_back(subspaceVariance, std::move(data));
  }

private:
  static std::vector<Eigen::Index> sampleRowsOf(Eigen::Index n) {
    if (n <= 0) return {};
    return {0, n / 3, n / 2, (2 * n) / 3, n - 1};
  }

  const double* data_ = nullptr;
  Eigen::Index rows_ = 0, cols_ = 0, outerStride_ = 0;
  Eigen::MatrixXd basisProd_;
  int scaleExponent_ = 0;
  std::vector<Eigen::Index> sampleRows_;
  Eigen::MatrixXd samples_;
  std::vector<std::pair<double, std::shared_ptr<const WhitenedData>>> whitened_;
};

#endif
