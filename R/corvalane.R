# corvalane(): one fit per number of clusters, the best chosen by a criterion.

#' Model-based clustering of functional data
#'
#' Clusters curves into K groups with a mixture model in which every cluster is
#' described by a functional principal component analysis of all curves,
#' weighted by their posterior probabilities of belonging to it; the number of
#' components of each cluster is chosen by its penalised likelihood (see
#' `dimension`). The mixture is fitted by an EM algorithm: `nbInit` short runs
#' from random starts and from a k-means and a Ward partition (or from
#' `start`), then one long run from the best of them. One model is fitted for
#' every value of `K` and model form; the best is chosen by `criterion` and
#' all of them are kept. The starts of a K are run once, in its first model
#' form (a residual variance per cluster in the whole space, when asked for),
#' and every form's long run begins from the best of them; a form that fails
#' from it runs its own starts. Then every fit is tried again from the split,
#' merged and other forms' partitions of its neighbours (see `moves`).
#'
#' @section Data forms:
#' * An `fd` object of the fda package (one or several functional variables),
#'   or a list of `fd` objects holding the same curves (multivariate functional
#'   data). The Gram matrix is computed exactly by `fda::eval.penalty()`.
#'   Several variables are joined with a block-diagonal Gram matrix whose
#'   blocks are weighted by `varWeights`.
#' * A numeric matrix (or data frame) of curve values, one row per curve and
#'   one column per sampling point (`argvals`). The curves are smoothed into
#'   `nbasis` cubic B-splines with equally spaced knots by least squares; the
#'   Gram matrix is computed exactly by Gauss-Legendre quadrature on each knot
#'   interval. A curve with missing values (`NA`) is fitted on its observed
#'   points alone. fda keeps curves in columns (points x curves): such a
#'   matrix must be transposed with `t()`. A matrix with more rows than
#'   columns is refused unless `argvals` (or numeric column names) say that
#'   its columns are the sampling points, and so is `argvals` with one point
#'   per row.
#' * A `funData`, `irregFunData` or `multiFunData` object of the funData
#'   package (the classes of the MFPCA package): every functional variable is
#'   smoothed like a matrix of values on its own sampling points, with
#'   `nbasis` B-splines (one number, or one per element of a `multiFunData`),
#'   and several variables are joined as for a list of `fd` objects.
#' * Coefficients and a Gram matrix from anywhere, wrapped by
#'   [corvalaneData()], or a list with elements `coefs`, `basisProd` and
#'   optionally `basis` (the arguments of [corvalaneData()]), such as
#'   [berkeleyGrowth].
#'
#' * Curves observed at a few points each (sparse or irregular sampling), as
#'   a matrix of values with `NA`, an `irregFunData` object, a long data frame
#'   with columns `id`, `argvals` and `values` (or funData's `obs`,
#'   `argvals`, `X`), fdapace's lists `Lt` and `Ly`, or a list of curves each
#'   with `argvals` and `values`: see the section Sparse curves.
#'
#' `argvals` and `nbasis` only apply to values that are smoothed here; given
#' with curves that already are in a basis they are an error, not ignored.
#' Data whose curves do not vary, or that hold fewer distinct curves than the
#' largest K, are refused before any fit; so are curves at two scales far
#' apart (for K of 2 or more): when the largest coefficients (in absolute
#' value) of some curves, at least 2 and 1 % of them, lie 2^16 times or more
#' below those of all the others, the smaller curves' variation is below what
#' one fit resolves beside the larger ones; the message names both scales. A
#' warning says when a K leaves fewer curves per cluster, on average, than
#' there are basis coefficients.
#'
#' @section Model:
#' Write \eqn{W = LL'} for the Gram matrix (\eqn{p'} = its rank, the
#' dimension of the function space) and \eqn{z_i = L'x_i}, so that the L2
#' inner products of the curves are the Euclidean ones of the \eqn{z_i}.
#' With the projection scoring, cluster k has a mean \eqn{\mu_k}, \eqn{d_k}
#' orthonormal principal directions \eqn{q_{kj}} with variances
#' \eqn{\lambda_{kj}} (the weighted PCA of the cluster, \eqn{d_k} chosen by
#' `dimension`) and a residual variance \eqn{b_k} in the other
#' \eqn{p' - d_k} directions. With the scores
#' \eqn{\xi_{ij} = (z_i - \mu_k)'q_{kj}} and the residual
#' \eqn{r^2_{ik} = |z_i - \mu_k|^2 - \sum_j \xi_{ij}^2},
#' \deqn{\log f_k(x_i) = \sum_{j \le d_k} \log N(\xi_{ij}; 0, \lambda_{kj})
#'   - \frac{p' - d_k}{2}\log(2\pi b_k) - \frac{r^2_{ik}}{2 b_k},}{log f_k(x_i) = sum_j log N(xi_ij; 0, lambda_kj) - (p' - d_k)/2 log(2 pi b_k) - r2_ik / (2 b_k),}
#' the density of a Gaussian with covariance
#' \eqn{Q_k \mathrm{diag}(\lambda_k) Q_k' + b_k (I - Q_k Q_k')}{Q_k diag(lambda_k) Q_k' + b_k (I - Q_k Q_k')}.
#' The log-likelihood is \eqn{\sum_i \log \sum_k \pi_k f_k(x_i)} and the
#' criteria count
#' \deqn{\nu = (K - 1) + K p' + \sum_k [d_k (p' - (d_k + 1)/2) + d_k + 1]}{nu = (K - 1) + K p' + sum_k [d_k (p' - (d_k + 1)/2) + d_k + 1]}
#' free parameters (proportions, means, directions, their variances and the
#' residual variances). The constrained forms change this count: one
#' residual variance for all clusters counts 1 instead of K; a common
#' leading subspace of dimension q puts the means and directions in q
#' dimensions (\eqn{p'} becomes q above) and adds \eqn{q(p' - q)} for the
#' subspace, \eqn{p' - q} for the mean outside it, and for the Gaussian
#' outside it, which has the variance of every principal component of all
#' curves there, \eqn{p' - q} variances and \eqn{(p' - q)(p' - q - 1)/2}
#' for the orientation of their directions (1 variance and no directions
#' when some component there has no variance, with fewer curves than
#' dimensions). With a common covariance of dimension d the clusters share
#' one set of directions, variances and residual variance:
#' \eqn{\nu = (K - 1) + K p' + d (p' - (d + 1)/2) + d + 1}{nu = (K - 1) + K p' + d (p' - (d + 1)/2) + d + 1}.
#' The eigenvector scoring counts \eqn{\nu = \sum_k d_k + K - 1}.
#'
#' @section Sparse curves:
#' Curves with too few points to determine the B-spline basis one by one are
#' fitted by a model of their observed values (James and Sugar, 2003): in a
#' common basis of p cubic B-splines (by default at most 10) with Gram
#' matrix \eqn{W = LL'}, curve i's whitened coefficients \eqn{z_i = L'c_i}
#' given cluster k are Gaussian with mean \eqn{\nu_k} and covariance
#' \eqn{Q_k \mathrm{diag}(\lambda_k) Q_k' + \eta_k (I - Q_k Q_k')}{Q_k diag(lambda_k) Q_k' + eta_k (I - Q_k Q_k')}
#' of d directions, and its values at its \eqn{m_i} points are
#' \eqn{y_i = S_i c_i + e_i}, \eqn{e_i \sim N(0, \sigma^2 I)}{e_i ~ N(0, sigma^2 I)}
#' with one noise variance for all clusters. The mixture is fitted by EM over
#' the observed values (the conditional moments of every curve's
#' coefficients in the E-step, each cluster's probabilistic PCA of their
#' expected scatter in the M-step), from `nbInit` random starts and a
#' k-means start on the curves' conditional means under one model of all
#' curves, for every K and every d from 0 to 4 (or `fixedDimension`); BIC
#' chooses d for each K, `criterion` chooses K, and the criteria count
#' \eqn{(K - 1) + Kp + K[d(p - (d+1)/2) + d + 1] + 1} parameters, n being
#' the number of curves. `sparse = "auto"` (the default) fits this model when
#' some curve's points cannot determine the basis the curves would be
#' smoothed in, and says so in a message; `"always"` fits it to any curves
#' given as values, `"never"` refuses such curves as before. The result's
#' [criteria()] has one row per K and dimension (form `"sparse, dimension
#' d"`), its `data$coefs` are the curves' conditional-mean coefficients under
#' the chosen fit, [predict()] scores new curves from their observed values
#' and `plot(fit)` draws those reconstructions with the observed points.
#' `covariance = "common"` gives the clusters one covariance, so that they
#' differ in their means alone (James and Sugar's clusters; the criteria then
#' count its parameters once), and `"best"` fits both forms. The options of
#' the dense model `thd`, `dimension`, `residual`, `subspace`, `scoring`,
#' `wardStart`, `moves` and `increaseDimension` do not apply, and `tolerance =
#' "relative"` is refused. `threads` shares every E-step's curves among
#' threads (by default one per 256 curves, within the limits of the section
#' Reproducibility and parallel fits); the results do not depend on it.
#'
#' @section Known labels:
#' `known` gives the cluster of some curves (a semi-supervised fit, as
#' mclust's `MclustSSC` and funHDDC's `known` do): a label per curve, `NA`
#' where it is unknown. The labels name the clusters: cluster l of every fit
#' is label l (for a factor, its l-th level), and clusters beyond the labels
#' (K larger than their number) are free. A known curve is an observation of
#' its cluster: in every E-step of the random starts, the main run and the
#' moves its posterior is 1 for its label and 0 elsewhere, and every start
#' (random, k-means, Ward's, the user's, a split or merge) is first
#' renumbered to agree most with the labels, then given them. When every
#' cluster has a known curve, one more start joins every other curve to the
#' nearest mean of the known curves (in the L2 geometry of the functions).
#' The curves of unknown cluster are scored as in any fit. The log-likelihood is the
#' semi-supervised one,
#' \deqn{L = \sum_{i\ \mathrm{unknown}} \log \sum_k \pi_k f_k(x_i) +
#'   \sum_{i\ \mathrm{known}} \log \pi_{l_i} f_{l_i}(x_i),}{L = sum over
#'   the unknown curves of log sum_k pi_k f_k(x_i) + sum over the known curves
#'   of log pi_l(i) f_l(i)(x_i),}
#' \eqn{l_i} the label of curve i; BIC is \eqn{2L - \nu \log n}{2 L - nu log n}
#' over all n curves with the same count \eqn{\nu}, and ICL adds the
#' entropy term of the unknown curves only (a known curve's posterior is 1).
#' `known` with no label given (all `NA`) is the ordinary fit. The model of
#' sparse curves takes no labels.
#'
#' @section Scoring:
#' With `scoring = "projection"` (the default) every cluster k is a Gaussian
#' in the function space with mean \eqn{\mu_k}, \eqn{d_k} principal
#' functions with variances \eqn{\lambda_{kj}} and an isotropic residual
#' variance \eqn{b_k} in the remaining directions (a probabilistic PCA in
#' the coordinates where the Gram matrix is the identity). Every curve is
#' scored on every cluster by projection on its mean and principal
#' functions, so the density of a curve in a cluster depends on the curve
#' and on that cluster only, and the fit changes with the scale of the data
#' as a density should. `scoring = "eigenvector"` is the original method,
#' in which a cluster's scores are the entries of the unit-norm curve-space
#' eigenvectors of its weighted PCA and curves outside the cluster get the
#' score 0; it is kept for comparison with published figures.
#'
#' @section Model selection:
#' AIC, BIC and ICL are on the scale where larger is better (twice the
#' log-likelihood minus a penalty); `criterion` is matched whatever its case
#' (`"BIC"` or `"bic"`). The parameter count behind them is the column `df`
#' of [criteria()], and [stats::AIC()] and [stats::BIC()] of the result give
#' the same values on their usual smaller-is-better scale. Every K is fitted
#' in every model form asked for (`residual`, `subspace`, `covariance`), and
#' every fit is kept: [criteria()] has one row per K and form, like mclust's
#' BIC table. For each K the form of largest BIC is kept, and among the kept
#' fits `criterion` chooses K; [selectK()] makes any other K or form the
#' chosen fit. A fit that ends with an empty cluster has effectively fewer
#' clusters, and a degenerate one (a cluster whose total posterior weight is
#' below its dimension + 2, such as one curve alone in a cluster of dimension
#' 0) has a likelihood that grows without bound as the cluster shrinks: both
#' are kept or chosen only when no other fit succeeded, and the column
#' `problem` of [criteria()] says why. A fit fails when no random start gives
#' a finite log-likelihood or when its main run never reaches one; it is
#' kept in the criteria table with its error message, and `corvalane()`
#' fails only when every fit fails.
#'
#' When some values of K end with an empty cluster, the data support fewer
#' clusters than that K asks for. Read the criteria of the fits without an
#' empty cluster (`plot(fit, "criteria")`, [criteria()]): if the best of them
#' is the largest K that kept all its clusters, fit that K again with more
#' random starts (`nbInit`) before concluding that more clusters do not fit;
#' the K that end empty at every try can be dropped from `K`. Clusters with
#' few curves (see the warning on K) are the ones that empty first, and a
#' smaller `nbasis` gives each cluster fewer coefficients to estimate.
#'
#' @section Reproducibility and parallel fits:
#' Every value of K is fitted from its own L'Ecuyer-CMRG random-number stream,
#' derived from the caller's generator (which advances by two uniform draws,
#' one `sample.int()` call), so after
#' `set.seed()` the result is the same whichever future plan runs the fits,
#' and every fit's own starts are the same whichever other values of K are
#' fitted; the moves then start a fit from its neighbours at K - 1 and K + 1,
#' so a K fitted beside its neighbours can end better than alone
#' (`moves = FALSE` makes each K's fit independent of the others). The fits run in parallel when the
#' future.apply package is installed and a parallel plan is set, for example
#' `future::plan("multisession", workers = 4)`, or across machines with
#' `future::plan(future::cluster, workers = c("host1", "host2"))` (every
#' worker needs Corvalane installed) or a scheduler's plan of the
#' future.batchtools package; by default they run one after the other in the
#' calling session. A parallel plan is slower for small data: every fit (a K
#' and a form, and each fit's moves) is sent to a worker and its result back,
#' which costs more than a fit of a few hundred curves. On the 93 curves of
#' [berkeleyGrowth], `K = 1:6` took 0.063 s in sequence and 3.8 s under
#' `future::plan("multisession", workers = 2)` (medians of 3 calls, the
#' workers started beforehand); set a plan for many curves or long fits. A K whose worker dies (killed for lack of memory, say)
#' is fitted once more on fresh workers; if that worker dies too, the K is
#' kept as a failed fit. An interrupt (Ctrl-C, Esc) stops the call and
#' replaces the plan's workers by fresh ones, since the fits they were running
#' would hold them, and make every later future wait, until they ended. Should
#' futures still wait for workers after an interrupt elsewhere (it can
#' happen with any future, not only corvalane()'s), setting the plan again
#' restarts them: `future::plan(future::sequential)`, then your plan, for
#' example `future::plan("multisession", workers = 4)`.
#'
#' Within one fit, `threads` shares the passes over the curves of the
#' projection scoring among that many threads (where the package was built
#' with OpenMP), each thread taking some thousands of curves at least, so that
#' small data stay on fewer threads; the result is the same for every number
#' of threads. By default a fit takes `getOption("Corvalane.threads")` when it
#' is set, else one thread per 4096 curves, up to all but one of the cores
#' the process may use (those of its affinity mask, as `taskset` or a
#' container sets it, within its control group's CPU quota) and at most 8,
#' within `OMP_THREAD_LIMIT` and `OMP_NUM_THREADS` and at most 2 under R
#' CMD check's limit on cores (`_R_CHECK_LIMIT_CORES_`). Under a parallel
#' future plan the default is one thread, as every worker runs its fits with
#' `threads` threads: give more only when the workers have cores to spare. A
#' forked process (the multicore plan, `parallel::mclapply()`) fits on one
#' thread, since the threads of its parent do not survive the fork.
#' [predict()] takes the threads the fit was given, else the rule above for
#' its own curves and the option as it is then, a parallel plan or not (it
#' runs no futures).
#'
#' @section Progress:
#' Every fit signals its end through the progressr package (when it is
#' installed), one step per value of K and model form, in sequence and under
#' a parallel plan alike: with the defaults (`residual = "best"`, one
#' subspace) every K > 1 is fitted in two forms and K = 1 in one (one
#' cluster has one residual variance either way), so K = 1:6 gives 11 steps;
#' `subspace = "best"` doubles the forms and `covariance = "best"` adds the
#' common-covariance forms; a single form, or the
#' eigenvector scoring, gives one step per K. Nothing shows unless you ask for it, as progressr prescribes:
#' call `progressr::handlers(global = TRUE)` once in the session, or wrap
#' the call in `progressr::with_progress()`; `progressr::handlers()` chooses
#' how progress looks. The random starts of one K run inside the compiled
#' code and are not reported one by one. `verbose = TRUE` prints a line per
#' fit as well.
#'
#' @references
#' McNicholas, P. D. and Murphy, T. B. (2008). Parsimonious Gaussian mixture
#' models. *Statistics and Computing*, 18(3), 285--296.
#'
#' Ueda, N., Nakano, R., Ghahramani, Z. and Hinton, G. E. (2000). SMEM
#' algorithm for mixture models. *Neural Computation*, 12(9), 2109--2128.
#'
#' Bouveyron, C. and Jacques, J. (2011). Model-based clustering of time
#' series in group-specific functional subspaces. *Advances in Data Analysis
#' and Classification*, 5(4), 281--300.
#'
#' Jacques, J. and Preda, C. (2014). Functional data clustering: a survey.
#' *Advances in Data Analysis and Classification*, 8(3), 231--255.
#'
#' Jacques, J. and Preda, C. (2014). Model-based clustering for multivariate
#' functional data. *Computational Statistics & Data Analysis*, 71, 92--106.
#'
#' Ramsay, J. O. and Silverman, B. W. (2005). *Functional Data Analysis*,
#' 2nd edition. Springer, New York.
#'
#' Tipping, M. E. and Bishop, C. M. (1999). Probabilistic principal
#' component analysis. *Journal of the Royal Statistical Society, Series B*,
#' 61(3), 611--622.
#'
#' Cattell, R. B. (1966). The scree test for the number of factors.
#' *Multivariate Behavioral Research*, 1(2), 245--276.
#'
#' Schwarz, G. (1978). Estimating the dimension of a model. *The Annals of
#' Statistics*, 6(2), 461--464.
#'
#' James, G. M. and Sugar, C. A. (2003). Clustering for sparsely sampled
#' functional data. *Journal of the American Statistical Association*,
#' 98(462), 397--408.
#'
#' Biernacki, C., Celeux, G. and Govaert, G. (2000). Assessing a mixture
#' model for clustering with the integrated completed likelihood. *IEEE
#' Transactions on Pattern Analysis and Machine Intelligence*, 22(7),
#' 719--725.
#'
#' @param data the curves: an `fd` object, a list of `fd` objects, a numeric
#'   matrix of curve values (one row per curve), a `funData`, `irregFunData`
#'   or `multiFunData` object, the result of [corvalaneData()] or a list with
#'   its arguments. See the section Data forms.
#' @param K the numbers of clusters to fit, whole numbers from 1 to the
#'   number of curves.
#' @param thd threshold of the scree test, in \[0, 1\]: a cluster keeps the
#'   components up to the last gap between successive eigenvalues that is at
#'   least `thd` times the largest gap. Smaller values keep more components.
#' @param dimension projection scoring: how each cluster's number of
#'   components d is chosen. `"bic"` (the default) takes the d of largest
#'   penalised likelihood of the cluster's probabilistic PCA (its top d
#'   eigenvalues, the mean of the others as residual variance, its weighted
#'   log-likelihood minus its parameter count times log n / 2) among all
#'   dimensions, at every M-step, so that the dimensions are chosen by
#'   likelihood together with K (McNicholas and Murphy, 2008); `"screeBic"`
#'   takes the same among the dimensions up to the scree test's; `"scree"` the
#'   scree test's dimension alone (the original method). With a common
#'   residual the dimensions are chosen with that residual. With either
#'   likelihood rule a run keeps, and the starts are compared by, the state of
#'   largest BIC rather than of largest log-likelihood, since the dimensions
#'   change along the run. `fixedDimension` and `increaseDimension` apply to
#'   all.
#' @param epsilon convergence threshold of the stopping rule `tolerance`.
#' @param tolerance how a run decides that it has converged, from the change
#'   \eqn{\Delta L}{dL} of the log-likelihood L between two iterations:
#'   `"perCurve"` (the default) stops when \eqn{|\Delta L| \le}{|dL| <=}
#'   `epsilon` times the number of curves, a change of at most `epsilon` per
#'   curve on average; `"relative"` when \eqn{|\Delta L| \le}{|dL| <=}
#'   `epsilon` \eqn{|L|}{|L|}, as mclust's `tol`; `"absolute"` when
#'   \eqn{|\Delta L| \le}{|dL| <=} `epsilon`, the rule of the original
#'   method (with `epsilon = 1e-6` it reproduces its fits). The first two
#'   scale with the data: L and its changes grow with the number of curves,
#'   and the absolute rule then runs the fits of too many clusters to the
#'   iteration limit. The rule per curve does not depend on the units of the
#'   curves either (changing them shifts L by a constant, which changes the
#'   relative rule's threshold but no change of L).
#' @param nbInit number of random starts; 0 is allowed with `start`, to run
#'   from that start alone.
#' @param nbIterInit iteration limit of each random start.
#' @param nbIteration iteration limit of the main run.
#' @param increaseDimension if `TRUE`, a cluster's number of components may
#'   only grow from one iteration to the next, which stabilises the path of
#'   the fit but keeps a dimension reached on the way; `FALSE` (the default)
#'   chooses the dimensions afresh at every M-step.
#' @param hard if `TRUE`, random starts are random partitions; if `FALSE`,
#'   random posterior probabilities, uniform on the simplex. Each start takes
#'   a few draws of R's generator and draws the curves' rows from them on
#'   the fit's threads: `set.seed()` reproduces a fit whatever `threads` is.
#' @param fixedDimension `NULL` to choose the dimensions by `dimension`;
#'   otherwise the number of components of every cluster: one whole number
#'   used for all clusters, or (with a single value of `K`) one per cluster,
#'   from 0 to min(number of curves, number of coefficients), and with the
#'   projection scoring at most the dimension of the common subspace (see
#'   `subspace`; `subspace = 1` lifts that bound). With the
#'   projection scoring a cluster of dimension 0 keeps only its mean and its
#'   residual variance (an isotropic Gaussian). The random starts still
#'   choose their dimensions.
#' @param criterion the criterion that chooses K: `"bic"`, `"icl"` or `"aic"`,
#'   in any case.
#' @param scoring how the clusters score the curves: `"projection"` or
#'   `"eigenvector"`; see the section Scoring.
#' @param residual projection scoring: `"free"` gives every cluster its own
#'   residual variance, `"common"` one residual variance shared by all
#'   clusters, and `"best"` (the default) fits both for every K and keeps the
#'   one of larger BIC, as Gaussian mixtures choose a covariance form.
#' @param subspace projection scoring: a number in (0, 1) lets the clusters
#'   differ only in the leading principal subspace of all curves that holds
#'   that share of their variance (outside it, one Gaussian common to all
#'   clusters, with the variance of each principal component there, so that
#'   BIC weighs the curves outside as a Gaussian fitted to them would); the
#'   default 0.95 is the subspace of the components that hold 95 % of the
#'   variance. 1 lets the clusters differ in the whole function space, each
#'   with one residual variance for all the dimensions its components leave;
#'   `"best"` fits both 1 and 0.95 and keeps the form of larger BIC. A
#'   whole number q of at least 2 lets them differ in the leading subspace of
#'   q principal components, where each cluster's dimension is chosen by BIC
#'   among all (`dimension = "bic"` there): a mixture on a few principal
#'   component scores, with a Gaussian for the rest of the function space.
#' @param covariance projection scoring: `"cluster"` (the default) gives
#'   every cluster its own covariance, in the forms `residual` and
#'   `subspace` ask for; `"common"` fits clusters that share one covariance
#'   (the same principal directions, variances and residual variance) and
#'   differ in their means and proportions only, a form with few parameters
#'   for small data; `"best"` fits both and keeps, for every K, the form of
#'   larger BIC. `subspace` applies to the common covariance as well.
#' @param kmeansStart if `TRUE`, a k-means partition of the curves (in the
#'   L2 geometry of the functions, with 10 starts of its own) is tried as one
#'   more start after the random ones; the start of largest log-likelihood
#'   wins. It is computed once per K and serves every model form. Beyond
#'   16384 curves both deterministic starts are found on a random sample of
#'   16384 curves, and every curve joins the nearest centre of the sample's
#'   groups.
#' @param wardStart if `TRUE`, two deterministic partitions are tried as more
#'   starts: Ward's agglomeration (`stats::hclust(method = "ward.D2")`) of
#'   the curves' scores on the leading principal components of all curves
#'   (those holding 99 % of the variance, at most 10), cut at each K, and the
#'   same on the scores divided by their standard deviations, where groups
#'   that differ along a component of little variance are as far apart as
#'   along the first. Beyond 1000 curves the trees join a random subset of
#'   1000 and every other curve joins the nearest group centre. The trees are
#'   built once per call.
#' @param moves if `TRUE` (the default, projection scoring), once every K
#'   and form has been fitted each fit is run again from the partitions of
#'   its neighbours: its K - 1 fit with each of its clusters in
#'   turn split in two along its first principal function (or, in dimension
#'   0, the leading direction of its curves' scatter), its K + 1 fit
#'   with one of the two most overlapping pairs of clusters merged (the pairs
#'   whose merging lowers the entropy of the posteriors most), and the other
#'   forms' fits of its K; the fit of larger BIC is kept (split-and-merge
#'   moves, Ueda et al., 2000). A round takes the Ks in increasing order, so
#'   that a mended K - 1 fit reaches K in the same round; there are up to
#'   three rounds, each trying only the starts of the fits that changed. EM stops at the optimum
#'   nearest its start, and a cluster too many here and one too few there is
#'   the usual fault of that optimum.
#' @param start a start of your own for a single value of `K`, as mclust and
#'   funHDDC take one: a partition (one label from 1 to K per curve, every
#'   label used, or a factor of K levels) or an n x K matrix of posterior
#'   probabilities (non-negative; each row is scaled to sum 1). It replaces
#'   the k-means and Ward starts and is tried after the `nbInit` random
#'   starts; with `nbInit = 0` the fit runs from it alone.
#' @param known the clusters of some curves, for a semi-supervised fit: one
#'   label per curve, whole numbers from 1 to K or a factor (whose levels
#'   number the clusters), `NA` where unknown. Every value of `K` must be at
#'   least the largest label (the number of levels of a factor). See the
#'   section Known labels.
#' @param verbose if `TRUE`, report each fit as it ends, and each fit that a
#'   move improves, with a message. For a
#'   progress bar, see the section Progress.
#' @param argvals for a matrix of curve values, the sampling points, one per
#'   column. By default the column names when they are numbers, else
#'   `1:ncol(data)` (for a matrix with no more rows than columns).
#' @param nbasis for a matrix of curve values or funData objects, the number
#'   of cubic B-splines, from 4 to the most that the sampling points
#'   determine (at most their number; an error message gives the bound). By
#'   default half the number of sampling points, at most 20.
#' @param varWeights for several functional variables, their weights in the
#'   inner product `<x, y> = sum_j w_j <x_j, y_j>`: `"variance"` (the
#'   default) gives every variable unit total variance, so that variables in
#'   different units count alike; `"equal"` uses the plain sum; or give one
#'   positive number per variable.
#' @param threads threads of each fit, or `NULL` (the default) for
#'   `getOption("Corvalane.threads")` when set, else a number that grows with
#'   the curves; see the section Reproducibility and parallel fits.
#' @param sparse `"auto"`, `"never"` or `"always"`: when to fit the model of
#'   sparsely observed curves; see the section Sparse curves.
#' @return An object of class [CorvalaneFit][CorvalaneFit-class]: the results
#'   of the chosen fit, the criteria of all fits ([criteria()]) and the fits
#'   themselves ([selectK()]).
#' @seealso [CorvalaneFit-class] for the methods on the result, [mfpca()] for
#'   the functional PCA alone.
#' @examples
#' set.seed(1)
#' fit <- corvalane(berkeleyGrowth$height, K = 1:3, argvals = berkeleyGrowth$age,
#'                  nbasis = 12)
#' fit
#' table(cluster = clusters(fit), sex = berkeleyGrowth$sex)
#' criteria(fit)
#'
#' # the same curves as coefficients and Gram matrix, here those of berkeleyGrowth
#' fit2 <- corvalane(berkeleyGrowth, K = 2, nbInit = 5)
#' summary(fit2)
#'
#' # a progress bar over the values of K
#' if (requireNamespace("progressr", quietly = TRUE)) {
#'   progressr::with_progress(
#'     fit3 <- corvalane(berkeleyGrowth, K = 1:4, nbInit = 5))
#' }
#'
#' # curves held by the funData package
#' if (requireNamespace("funData", quietly = TRUE)) {
#'   heights <- funData::funData(berkeleyGrowth$age, berkeleyGrowth$height)
#'   fit4 <- corvalane(heights, K = 2, nbasis = 12, nbInit = 5)
#'   table(clusters(fit4), berkeleyGrowth$sex)
#' }
#'
#' # the sex of a third of the children known: the clusters are the sexes
#' set.seed(2)
#' sex <- berkeleyGrowth$sex
#' known <- replace(sex, sample(length(sex), 2 * length(sex) %/% 3), NA)
#' fit6 <- corvalane(berkeleyGrowth, K = 2, known = known, nbInit = 5)
#' table(cluster = clusters(fit6), sex = sex, known = !is.na(known))
#'
#' # each child measured at 6 of the 31 ages only: the sparse model
#' sparseHeights <- berkeleyGrowth$height
#' for (i in seq_len(nrow(sparseHeights)))
#'   sparseHeights[i, -sample(ncol(sparseHeights), 6)] <- NA
#' fit5 <- corvalane(sparseHeights, K = 1:2, argvals = berkeleyGrowth$age, nbInit = 3)
#' table(clusters(fit5), berkeleyGrowth$sex)
#' @export
corvalane <- function(data, K = 2:6, thd = 0.2,
                      dimension = c("bic", "screeBic", "scree"),
                      epsilon = 1e-4, tolerance = c("perCurve", "relative", "absolute"),
                      nbInit = 10,
                      nbIterInit = 20, nbIteration = 200,
                      increaseDimension = FALSE, hard = FALSE,
                      fixedDimension = NULL,
                      criterion = c("bic", "icl", "aic"),
                      scoring = c("projection", "eigenvector"),
                      residual = c("best", "free", "common"), subspace = 0.95,
                      covariance = c("cluster", "common", "best"),
                      kmeansStart = TRUE, wardStart = TRUE, moves = TRUE, start = NULL,
                      known = NULL, verbose = FALSE, argvals = NULL, nbasis = NULL,
                      varWeights = "variance", threads = NULL,
                      sparse = c("auto", "never", "always")) {
  # These defaults are the package's only ones: fitOptions() reads them.
  call <- match.call()
  # "BIC", as mclust users write it
  if (is.character(criterion)) criterion <- tolower(criterion)
  criterion <- checkChoice(criterion, c("bic", "icl", "aic"), "criterion")
  given <- mget(fitOptionNames, environment())
  sparse <- checkChoice(sparse, c("auto", "never", "always"), "sparse")
  if (useSparseModel(data, sparse, argvals, nbasis)) {
    if (!is.null(known) && !all(is.na(known)))
      argError(paste("'known' labels are not available for the sparse model (curves observed",
                     "at few points): leave 'known' out, or give curves that determine the basis"))
    return(corvalaneSparse(data, K, given, criterion, verbose, call, start, argvals, nbasis,
                           varWeights))
  }
  curves <- asCurves(data, argvals = argvals, nbasis = nbasis, varWeights = varWeights)
  n <- nrow(curves$coefs)
  if (n < 2L) argError("'data' must hold at least 2 curves, not %d", n)
  K <- checkK(K, n)
  if (!is.null(start)) start <- checkStart(start, K, n)
  checkClusterable(curves$coefs, curves$basisProd, K)
  options <- checkFitOptions(given, K, n, ncol(curves$coefs), userStart = !is.null(start))
  options$known <- checkKnown(known, K, n)
  checkFixedInSubspace(curves$coefs, curves$basisProd, options)
  verbose <- checkFlag(verbose, "verbose")
  warnCrowdedK(n, ncol(curves$coefs), K)
  fitOverK(curves, K, options, criterion, verbose, call, start = start)
}

# The checked arguments of corvalane(); `engine` runs one fit from its input
# object (a seam for testing how failures are handled). Every fit of every K
# and form is kept: `fits` holds the form kept for each K, `formFits` all of
# them, in the rows of the criteria table.
fitOverK <- function(curves, K, options, criterion, verbose, call,
                     engine = callEngine, start = NULL) {
  streams <- kStreams(max(K))
  callerSeed <- globalSeed()
  components <- modelForms(options)$share
  components <- components[components > 1 & !is.na(components)]
  if (length(components))
    options$componentShare <- componentShare(curves$coefs, curves$basisProd, components[1L])
  options$curveCache <- callCurveCache(curves, options)
  # the K whose fits' merged pairs a move can start from: those with a fit
  # of K - 1 >= 2 clusters in the call (a single K has none to take)
  options$mergesUsedAt <- K[(K - 1L) %in% K & K >= 3L]
  results <- tryCatch({
    starts <- callStarts(curves$coefs, curves$basisProd, K, options, streams, start)
    tasks <- fitTasks(K, options, streams, starts)
    rm(starts)
    # The tasks with their shared starts (n x K posteriors) and partitions
    # are held by `pending` alone, which runFits() empties as it goes: a
    # K's starts are freed once its last form has run. The moves need
    # neither.
    pending <- new.env(parent = emptyenv())
    pending$tasks <- shareStarts(tasks, curves$coefs, curves$basisProd, options, engine)
    tasks <- lapply(tasks, function(t) { t$starts <- list(); t })
    # the shared runs' results but their posteriors are garbage, all of it
    # young: a minor collection frees it for the main runs in a millisecond
    releaseTemporaries(curves$coefs, full = FALSE)
    fitted <- runFits(pending, curves$coefs, curves$basisProd, options, verbose, engine)
    improveByMoves(fitted, tasks, curves$coefs, curves$basisProd, options, engine, verbose)
  }, finally = {
    setGlobalSeed(callerSeed)
    releaseCurveCache(options$curveCache)
  })
  # the fit keeps its options, not the curves' cache
  options$curveCache <- NULL
  options$mergesUsedAt <- NULL

  results <- explainFewCurves(results, curves$coefs)
  table <- criteriaTable(results)
  chosenFit(choiceOfFit(table, results, K, criterion), criterion, curves, options, call, verbose)
}

# The curves of a call checked and whitened once for all its fits (see
# curveCache()), for the subspace share of every form (none for the
# eigenvector scoring, which whitens nothing). Option Corvalane.curveCache =
# FALSE (tests only) leaves every fit to check and whiten them itself.
callCurveCache <- function(curves, options) {
  if (isFALSE(getOption("Corvalane.curveCache"))) return(NULL)
  shares <- unique(modelForms(options)$share)
  shares <- shares[!is.na(shares)]
  shares[shares > 1] <- options$componentShare
  curveCache(curves$coefs, curves$basisProd, unique(shares),
             if (is.null(options$threads)) 1 else options$threads)
}

# The checks and the deterministic starts leave temporaries of the size of
# the curves that R's collector, which lets garbage grow with the heap,
# would free only later: with many curves they are freed before the fits,
# whose memory then reuses theirs rather than adding to it.
releaseTemporaries <- function(coefs, full = TRUE) {
  if (is.matrix(coefs) && as.numeric(nrow(coefs)) * ncol(coefs) >= 1e7)
    invisible(gc(verbose = FALSE, full = full))
}

# The message of a call whose every fit failed.
allFailed <- function(table) {
  paste0("every fit failed:\n", paste(failureLines(table), collapse = "\n"))
}
