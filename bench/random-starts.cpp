// The random posteriors of a soft start as the package drew them before its
// counter stream: K - 1 uniforms per curve through R's generator, one thread,
// the row the spacings of the sorted cut points. Compiled by
// bench/random-starts.R through Rcpp::sourceCpp, as the "before" of its table.

#include <Rcpp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

// The seconds of `times` starts drawn one after the other into the same
// matrix, as a fit's starts were (the first also touches its pages).
// [[Rcpp::export]]
Rcpp::NumericVector sortedSpacingsSeconds(int n, int K, int times) {
  Rcpp::RNGScope scope;
  std::unique_ptr<double[]> tik(new double[static_cast<size_t>(n) * K]);
  std::vector<double> cuts(K + 1, 0.0);
  cuts[K] = 1.0;
  Rcpp::NumericVector seconds(times);
  for (int t = 0; t < times; ++t) {
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      for (int j = 1; j < K; ++j) {
        const int r = static_cast<int>(unif_rand() * 32768.0);
        cuts[j] = (r > 32767 ? 32767 : r) / 32767.0;
      }
      std::sort(cuts.begin(), cuts.end());
      for (int k = 0; k < K; ++k) tik[static_cast<size_t>(k) * n + i] = cuts[k + 1] - cuts[k];
    }
    seconds[t] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  if (!(tik[static_cast<size_t>(n) * K - 1] >= 0.0)) Rcpp::stop("no draws");  // keeps the draws
  return seconds;
}
