// The cache of whitened curves serves the curves it was bound to only: the
// same storage, shape and Gram matrix, with its sampled rows unchanged.

#include <gtest/gtest.h>

#include <memory>

#include "model/pca/WhitenedCurvesCache.h"

using Eigen::MatrixXd;

namespace {

struct Bound {
  MatrixXd coefs = MatrixXd::Random(30, 4);
  MatrixXd gram = MatrixXd::Identity(4, 4);
  WhitenedCurvesCache cache;
  Bound() { cache.bind(coefs, gram, 0); }
};

}  // namespace

TEST(WhitenedCurvesCache, HoldsOnlyTheCurvesItWasBoundTo) {
  Bound b;
  EXPECT_TRUE(b.cache.holds(b.coefs, b.gram));
  const MatrixXd copy = b.coefs;  // equal values, other storage
  EXPECT_FALSE(b.cache.holds(copy, b.gram));
  EXPECT_FALSE(b.cache.holds(b.coefs.topRows(29), b.gram));
  MatrixXd otherGram = b.gram;
  otherGram(1, 1) = 2.0;
  EXPECT_FALSE(b.cache.holds(b.coefs, otherGram));
  // a sampled row changed in place: rows 0, n/3, n/2, 2n/3 and n - 1
  for (Eigen::Index row : {0, 10, 15, 20, 29}) {
    Bound changed;
    changed.coefs(row, 2) += 1.0;
    EXPECT_FALSE(changed.cache.holds(changed.coefs, changed.gram)) << "row " << row;
  }
  EXPECT_FALSE(WhitenedCurvesCache().holds(b.coefs, b.gram));
}

TEST(WhitenedCurvesCache, ServesEachShareItStored) {
  Bound b;
  EXPECT_EQ(b.cache.whitened(1.0), nullptr);
  auto whole = std::make_shared<WhitenedData>();
  auto part = std::make_shared<WhitenedData>();
  b.cache.store(1.0, whole);
  b.cache.store(0.95, part);
  EXPECT_EQ(b.cache.whitened(1.0).get(), whole.get());
  EXPECT_EQ(b.cache.whitened(0.95).get(), part.get());
  EXPECT_EQ(b.cache.whitened(0.9), nullptr);
  // binding again forgets what was whitened for other curves
  b.cache.bind(b.coefs, b.gram, 3);
  EXPECT_EQ(b.cache.whitened(1.0), nullptr);
  EXPECT_EQ(b.cache.scaleExponent(), 3);
}
