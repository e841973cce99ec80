/*
 * Gives the abstract state of a fit its concrete steps and adds no fields, so callers can work
 * through an IModel reference. Construction and copying go to the base, which manages the score
 * array.
 */
#ifndef CORVALANE_MODEL_H
#define CORVALANE_MODEL_H

#include <utility>

#include "model/mixture/IModel.h"

class Model : public IModel {
public:
  /* Starts with K = 0 and no score array; assigning another model to it brings in both. */
  Model() = default;
  Model(const Eigen::MatrixXd& coefs, const Eigen::MatrixXd& basisProd, int K, double thd)
      : IModel(coefs, basisProd, K, thd) {}
  Model(Eigen::MatrixXd&& coefs, const Eigen::MatrixXd& basisProd, int K, double thd)
      : IModel(std::move(coefs), basisProd, K, thd) {}
  Model(const Eigen::Map<const Eigen::MatrixXd>& coefs, const Eigen::MatrixXd& basisProd, int K,
        double thd)
      : IModel(coefs, basisProd, K, thd) {}
  Model(const Model& other) = default;
  /* Both assignments use the base's, which leaves this model's scratch as it is. The overload
     below accepts a source known only as an IModel, which this one cannot take. */
  Model& operator=(const Model& other) { IModel::operator=(other); return *this; }
  Model& operator=(const IModel& other) { IModel::operator=(other); return *this; }
  ~Model() override = default;

  void setEmpty(bool value) override;
  void computePca(int nbComponents, Eigen::VectorXd weights) override;
  void computePcaWithHarmonics(int nbComponents, Eigen::VectorXd weights) override;
  void selectDimension(int k) override;
  void selectDimensionNoDecrease(int k) override;
  void mStep(bool increaseDimension) override;
  void mStepFixedDimension(Eigen::VectorXi dimensions) override;
  Eigen::VectorXd gaussianDensity(const Eigen::VectorXd& x, double mean, double sd) override;
  void eStep() override;
  void computeLoglikelihood() override;
  int computeAic() override;
  void computeBic() override;
  void computeIcl() override;
  void mapClassification() override;
  void initRandomPartition() override;
  void initRandomTik() override;
};

#endif
