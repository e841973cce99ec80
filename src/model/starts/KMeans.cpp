// Hartigan and Wong's k-means (AS 136) as R's stats::kmeans() runs it: the
// same steps, tests and order of operations, so that the same centres give
// the same partition. Indices are 0-based; the steps the algorithm counts
// (LIVE, NCP, the quick-transfer step) keep their 1-based values.

#include "model/starts/KMeans.h"

#include <algorithm>
#include <utility>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

using Points = Eigen::Ref<const Eigen::MatrixXd>;

// The single-precision constant 1.E30 of the original, as a double.
const double big = static_cast<double>(1.0e30f);

struct Run {
  int n, p, K;
  Eigen::MatrixXd c;  // K x p centres
  std::vector<int> ic1, ic2, nc, ncp, itran, live;
  std::vector<double> an1, an2, d, wss;

  Run(int n, int p, const Eigen::MatrixXd& centres)
      : n(n), p(p), K(static_cast<int>(centres.rows())), c(centres), ic1(n), ic2(n), nc(K),
        ncp(K), itran(K), live(K), an1(K), an2(K), d(n), wss(K) {}
};

double squaredDistance(const Points& a, int i, const Eigen::MatrixXd& c, int l, int p) {
  double sum = 0.0;
  for (int j = 0; j < p; ++j) {
    const double diff = a(i, j) - c(l, j);
    sum = sum + diff * diff;
  }
  return sum;
}

// The squared distance, or a value >= bound as soon as the partial sum reaches it.
bool closerThan(const Points& a, int i, const Eigen::MatrixXd& c, int l, int p, double bound,
                double& sum) {
  sum = 0.0;
  for (int j = 0; j < p; ++j) {
    const double diff = a(i, j) - c(l, j);
    sum = sum + diff * diff;
    if (sum >= bound) return false;
  }
  return true;
}

// Point i moves from cluster l1 to l2: both centres and their factors change.
void transfer(const Points& a, Run& r, int i, int l1, int l2) {
  const double al1 = r.nc[l1], alw = al1 - 1.0, al2 = r.nc[l2], alt = al2 + 1.0;
  for (int j = 0; j < r.p; ++j) {
    r.c(l1, j) = (r.c(l1, j) * al1 - a(i, j)) / alw;
    r.c(l2, j) = (r.c(l2, j) * al2 + a(i, j)) / alt;
  }
  --r.nc[l1];
  ++r.nc[l2];
  r.an2[l1] = alw / al1;
  r.an1[l1] = big;
  if (alw > 1.0) r.an1[l1] = alw / (alw - 1.0);
  r.an1[l2] = alt / al2;
  r.an2[l2] = alt / (alt + 1.0);
  r.ic1[i] = l2;
  r.ic2[i] = l1;
}

// Each point's closest and second closest centres; it joins the closest.
void initialAssignment(const Points& a, Run& r) {
  for (int i = 0; i < r.n; ++i) {
    r.ic1[i] = 0;
    r.ic2[i] = 1;
    double dt[2] = {squaredDistance(a, i, r.c, 0, r.p), squaredDistance(a, i, r.c, 1, r.p)};
    if (dt[0] > dt[1]) {
      std::swap(r.ic1[i], r.ic2[i]);
      std::swap(dt[0], dt[1]);
    }
    for (int l = 2; l < r.K; ++l) {
      double db;
      if (!closerThan(a, i, r.c, l, r.p, dt[1], db)) continue;
      if (db < dt[0]) {
        dt[1] = dt[0];
        r.ic2[i] = r.ic1[i];
        dt[0] = db;
        r.ic1[i] = l;
      } else {
        dt[1] = db;
        r.ic2[i] = l;
      }
    }
  }
}

// The centres as the means of their points; false when a cluster is empty.
bool initialCentres(const Points& a, Run& r) {
  r.c.setZero();
  std::fill(r.nc.begin(), r.nc.end(), 0);
  for (int i = 0; i < r.n; ++i) {
    const int l = r.ic1[i];
    ++r.nc[l];
    for (int j = 0; j < r.p; ++j) r.c(l, j) = r.c(l, j) + a(i, j);
  }
  for (int l = 0; l < r.K; ++l)
    if (r.nc[l] == 0) return false;
  for (int l = 0; l < r.K; ++l) {
    const double aa = r.nc[l];
    for (int j = 0; j < r.p; ++j) r.c(l, j) = r.c(l, j) / aa;
    r.an2[l] = aa / (aa + 1.0);
    r.an1[l] = big;
    if (aa > 1.0) r.an1[l] = aa / (aa - 1.0);
    r.itran[l] = 1;
    r.ncp[l] = -1;
  }
  return true;
}

// The optimal-transfer stage: every point may move to the cluster that most
// reduces the within sum of squares, among the live ones.
void optimalTransfer(const Points& a, Run& r, int& indx) {
  const int n = r.n;
  for (int l = 0; l < r.K; ++l)
    if (r.itran[l] == 1) r.live[l] = n + 1;
  for (int i = 0; i < n; ++i) {
    const int step = i + 1;
    ++indx;
    const int l1 = r.ic1[i];
    if (r.nc[l1] != 1) {
      if (r.ncp[l1] != 0) r.d[i] = squaredDistance(a, i, r.c, l1, r.p) * r.an1[l1];
      int l2 = r.ic2[i];
      const int ll = l2;
      double r2 = squaredDistance(a, i, r.c, l2, r.p) * r.an2[l2];
      for (int l = 0; l < r.K; ++l) {
        if ((step >= r.live[l1] && step >= r.live[l]) || l == l1 || l == ll) continue;
        const double rr = r2 / r.an2[l];
        double dc;
        if (!closerThan(a, i, r.c, l, r.p, rr, dc)) continue;
        r2 = dc * r.an2[l];
        l2 = l;
      }
      if (r2 >= r.d[i]) {
        r.ic2[i] = l2;
      } else {
        indx = 0;
        r.live[l1] = n + step;
        r.live[l2] = n + step;
        r.ncp[l1] = step;
        r.ncp[l2] = step;
        transfer(a, r, i, l1, l2);
      }
    }
    if (indx == n) return;
  }
  for (int l = 0; l < r.K; ++l) {
    r.itran[l] = 0;
    r.live[l] -= n;
  }
}

// The quick-transfer stage: swaps between each point's two closest clusters
// until none happens in n steps; false when the steps exceed maxSteps.
bool quickTransfer(const Points& a, Run& r, int& indx, long maxSteps) {
  const int n = r.n;
  long icoun = 0, istep = 0;
  for (;;) {
    for (int i = 0; i < n; ++i) {
      ++icoun;
      ++istep;
      if (istep >= maxSteps) return false;
      const int l1 = r.ic1[i], l2 = r.ic2[i];
      if (r.nc[l1] != 1) {
        if (istep <= r.ncp[l1]) r.d[i] = squaredDistance(a, i, r.c, l1, r.p) * r.an1[l1];
        if (!(istep >= r.ncp[l1] && istep >= r.ncp[l2])) {
          const double r2 = r.d[i] / r.an2[l2];
          double dd;
          if (closerThan(a, i, r.c, l2, r.p, r2, dd)) {
            icoun = 0;
            indx = 0;
            r.itran[l1] = 1;
            r.itran[l2] = 1;
            r.ncp[l1] = static_cast<int>(istep + n);
            r.ncp[l2] = static_cast<int>(istep + n);
            transfer(a, r, i, l1, l2);
          }
        }
      }
      if (icoun == n) return true;
    }
  }
}

// The final centres and the within sums of squares of every cluster.
void withinSums(const Points& a, Run& r) {
  r.c.setZero();
  std::fill(r.wss.begin(), r.wss.end(), 0.0);
  for (int i = 0; i < r.n; ++i)
    for (int j = 0; j < r.p; ++j) r.c(r.ic1[i], j) = r.c(r.ic1[i], j) + a(i, j);
  for (int j = 0; j < r.p; ++j) {
    for (int l = 0; l < r.K; ++l) r.c(l, j) = r.c(l, j) / static_cast<double>(r.nc[l]);
    for (int i = 0; i < r.n; ++i) {
      const int l = r.ic1[i];
      const double diff = a(i, j) - r.c(l, j);
      r.wss[l] = r.wss[l] + diff * diff;
    }
  }
}

// One start; its fault as stats::kmeans() numbers them (0, 1, 2, 3 or 4).
int runStart(const Points& a, Run& r, int iterations) {
  if (r.K <= 1 || r.K >= r.n) return 3;
  initialAssignment(a, r);
  if (!initialCentres(a, r)) return 1;
  // stats::kmeans() allows 50 n quick-transfer steps
  const long maxSteps = 50L * r.n;
  int indx = 0, fault = 2;
  for (int iteration = 0; iteration < iterations; ++iteration) {
    optimalTransfer(a, r, indx);
    if (indx == r.n) { fault = 0; break; }
    if (!quickTransfer(a, r, indx, maxSteps)) { fault = 4; break; }
    if (r.K == 2) { fault = 0; break; }
    std::fill(r.ncp.begin(), r.ncp.end(), 0);
  }
  withinSums(a, r);
  return fault;
}

// R's sum(): the total in extended precision, rounded once.
double totalOf(const std::vector<double>& values) {
  long double total = 0.0L;
  for (double v : values) total += v;
  return static_cast<double>(total);
}

}  // namespace

KMeansResult hartiganWongKMeans(const Points& points, const std::vector<Eigen::MatrixXd>& starts,
                                int iterations, int threads) {
  const int n = static_cast<int>(points.rows()), p = static_cast<int>(points.cols());
  const int nbStarts = static_cast<int>(starts.size());
  std::vector<int> faults(nbStarts, 0);
  std::vector<double> totals(nbStarts, 0.0);
  std::vector<Eigen::VectorXi> clusters(nbStarts);
#ifdef _OPENMP
#pragma omp parallel for num_threads(std::max(1, threads)) schedule(dynamic, 1)
#endif
  for (int s = 0; s < nbStarts; ++s) {
    Run r(n, p, starts[s]);
    faults[s] = runStart(points, r, iterations);
    totals[s] = totalOf(r.wss);
    clusters[s] = Eigen::Map<const Eigen::VectorXi>(r.ic1.data(), n).array() + 1;
  }
#ifndef _OPENMP
  static_cast<void>(threads);
#endif
  KMeansResult best;
  for (int s = 0; s < nbStarts; ++s)
    if (faults[s] == 1 || faults[s] == 3) {
      best.fault = faults[s];
      return best;
    }
  for (int s = 0; s < nbStarts; ++s)
    if (s == 0 || totals[s] < best.withinSS) {
      best.withinSS = totals[s];
      best.cluster = std::move(clusters[s]);
    }
  return best;
}
