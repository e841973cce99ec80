/*
 * Computes a lower-triangular cross product and a plain matrix product by cutting the result into
 * small tiles. Each tile runs down the whole depth with its sums held in packets, and writes to
 * memory once at the end. addLowerCrossProduct goes through crossRows to the cross tiles, which
 * add into c by storeLower; tallProduct goes to productTile and productColumn, which overwrite
 * out. Whatever does not fill a packet or a tile is finished by narrower tiles or scalar loops.
 */
#include "model/PacketKernels.h"

using Eigen::Index;

namespace {

using Packet = Eigen::internal::packet_traits<double>::type;
// Doubles per packet, set by the instruction set the build targets: 2 with SSE2, 4 with AVX. The
// loops below take their steps from it.
constexpr Index packetSize = Eigen::internal::unpacket_traits<Packet>::size;

// c(a0 + q, b0 + t) += y_(a0 + q)' y_(b0 + t) for the tile entries on or
// below the diagonal, y_j being column j.
void storeLower(const double* sums, int na, int nb, Index a0, Index b0, double* c, Index ldc) {
  // A tile across the diagonal is computed whole and its entries above the diagonal are dropped
  // here, so the upper triangle of c is never written. For the 4 x 2 tile at a0 = 0, b0 = 2, only
  // (2,2), (3,2) and (3,3) are added.
  for (int q = 0; q < na; ++q)
    for (int t = 0; t < nb; ++t)
      if (b0 + t <= a0 + q) c[(a0 + q) + (b0 + t) * ldc] += sums[q * nb + t];
}

// The 4 x 2 tile, written out so that its eight accumulators stay in registers.
void crossTile42(const double* y, Index m, Index ldy, Index a0, Index b0, double* c, Index ldc) {
  using namespace Eigen::internal;
  const double* ya[4] = {y + a0 * ldy, y + (a0 + 1) * ldy, y + (a0 + 2) * ldy, y + (a0 + 3) * ldy};
  const double* yb[2] = {y + b0 * ldy, y + (b0 + 1) * ldy};
  Packet c00 = pset1<Packet>(0.0), c01 = c00, c10 = c00, c11 = c00, c20 = c00, c21 = c00,
         c30 = c00, c31 = c00;
  Index i = 0;
  for (; i + packetSize <= m; i += packetSize) {
    const Packet b0p = ploadu<Packet>(yb[0] + i), b1p = ploadu<Packet>(yb[1] + i);
    Packet a = ploadu<Packet>(ya[0] + i);
    c00 = pmadd(a, b0p, c00);
    c01 = pmadd(a, b1p, c01);
    a = ploadu<Packet>(ya[1] + i);
    c10 = pmadd(a, b0p, c10);
    c11 = pmadd(a, b1p, c11);
    a = ploadu<Packet>(ya[2] + i);
    c20 = pmadd(a, b0p, c20);
    c21 = pmadd(a, b1p, c21);
    a = ploadu<Packet>(ya[3] + i);
    c30 = pmadd(a, b0p, c30);
    c31 = pmadd(a, b1p, c31);
  }
  double sums[8] = {predux(c00), predux(c01), predux(c10), predux(c11),
                    predux(c20), predux(c21), predux(c30), predux(c31)};
  // Rows left over after the last full packet join the reduced sums one by one. With m = 10 and
  // packets of 4, the packets cover rows 0 to 7 and this loop adds rows 8 and 9.
  for (; i < m; ++i)
    for (int q = 0; q < 4; ++q)
      for (int t = 0; t < 2; ++t) sums[q * 2 + t] += ya[q][i] * yb[t][i];
  storeLower(sums, 4, 2, a0, b0, c, ldc);
}

// Any smaller tile, at the edges.
template <int NA, int NB>
void crossTile(const double* y, Index m, Index ldy, Index a0, Index b0, double* c, Index ldc) {
  using namespace Eigen::internal;
  Packet acc[NA * NB];
  for (int e = 0; e < NA * NB; ++e) acc[e] = pset1<Packet>(0.0);
  Index i = 0;
  for (; i + packetSize <= m; i += packetSize)
    for (int q = 0; q < NA; ++q) {
      const Packet a = ploadu<Packet>(y + (a0 + q) * ldy + i);
      for (int t = 0; t < NB; ++t)
        acc[q * NB + t] = pmadd(a, ploadu<Packet>(y + (b0 + t) * ldy + i), acc[q * NB + t]);
    }
  double sums[NA * NB];
  for (int e = 0; e < NA * NB; ++e) sums[e] = predux(acc[e]);
  for (; i < m; ++i)
    for (int q = 0; q < NA; ++q)
      for (int t = 0; t < NB; ++t) sums[q * NB + t] += y[(a0 + q) * ldy + i] * y[(b0 + t) * ldy + i];
  storeLower(sums, NA, NB, a0, b0, c, ldc);
}

// The tiles of NA rows of c from row a0, up to the diagonal.
template <int NA>
void crossRows(const double* y, Index m, Index ldy, Index a0, double* c, Index ldc) {
  Index b0 = 0;
  // Column pairs run up to the end of the row group, so the last pairs may straddle the diagonal.
  // For NA = 3 and a0 = 4 the pairs start at 0, 2 and 4, and column 6 is left for the
  // single-column tile.
  for (; b0 + 2 <= a0 + NA; b0 += 2) {
    if (NA == 4)
      crossTile42(y, m, ldy, a0, b0, c, ldc);
    else
      crossTile<NA, 2>(y, m, ldy, a0, b0, c, ldc);
  }
  if (b0 < a0 + NA) crossTile<NA, 1>(y, m, ldy, a0, b0, c, ldc);
}

// out(i.., s0..s0+3) over the whole depth: two packets of rows x 4 columns.
void productTile(const double* z, Index ldz, const TallProductRight& q, Index i, Index s0,
                 double* out, Index ldo) {
  using namespace Eigen::internal;
  Packet o00 = pset1<Packet>(0.0), o01 = o00, o02 = o00, o03 = o00, o10 = o00, o11 = o00,
         o12 = o00, o13 = o00;
  // Each step adds one column of z times one row of q. The caller must guarantee 2 * packetSize
  // rows from i and four columns from s0.
  for (Index j = 0; j < q.rows(); ++j) {
    const Packet z0 = ploadu<Packet>(z + j * ldz + i);
    const Packet z1 = ploadu<Packet>(z + j * ldz + i + packetSize);
    Packet w = ploadu<Packet>(q.packetAt(j, s0));
    o00 = pmadd(z0, w, o00);
    o10 = pmadd(z1, w, o10);
    w = ploadu<Packet>(q.packetAt(j, s0 + 1));
    o01 = pmadd(z0, w, o01);
    o11 = pmadd(z1, w, o11);
    w = ploadu<Packet>(q.packetAt(j, s0 + 2));
    o02 = pmadd(z0, w, o02);
    o12 = pmadd(z1, w, o12);
    w = ploadu<Packet>(q.packetAt(j, s0 + 3));
    o03 = pmadd(z0, w, o03);
    o13 = pmadd(z1, w, o13);
  }
  double* o = out + s0 * ldo + i;
  pstoreu(o, o00);
  pstoreu(o + packetSize, o10);
  pstoreu(o + ldo, o01);
  pstoreu(o + ldo + packetSize, o11);
  pstoreu(o + 2 * ldo, o02);
  pstoreu(o + 2 * ldo + packetSize, o12);
  pstoreu(o + 3 * ldo, o03);
  pstoreu(o + 3 * ldo + packetSize, o13);
}

// Rows i.. (one packet, or one row at the end) times column s.
void productColumn(const double* z, Index rows, Index ldz, const TallProductRight& q, Index i,
                   Index s, double* out, Index ldo) {
  using namespace Eigen::internal;
  // rows must be packetSize or 1, since any other count would fall through to the scalar branch
  // and compute a single row. That branch needs just the first of the repeated copies of each
  // entry of q.
  if (rows == packetSize) {
    Packet acc = pset1<Packet>(0.0);
    for (Index j = 0; j < q.rows(); ++j)
      acc = pmadd(ploadu<Packet>(z + j * ldz + i), ploadu<Packet>(q.packetAt(j, s)), acc);
    pstoreu(out + s * ldo + i, acc);
    return;
  }
  double acc = 0.0;
  for (Index j = 0; j < q.rows(); ++j) acc += z[j * ldz + i] * q.packetAt(j, s)[0];
  out[s * ldo + i] = acc;
}

}  // namespace

void addLowerCrossProduct(const double* y, Index m, Index r, Index ldy, double* c, Index ldc) {
  Index a0 = 0;
  // Rows of c go in fours, and the switch handles the one to three that remain: r = 7 gives rows 0
  // to 3, then crossRows<3> from row 4.
  for (; a0 + 4 <= r; a0 += 4) crossRows<4>(y, m, ldy, a0, c, ldc);
  switch (r - a0) {
    case 3:
      crossRows<3>(y, m, ldy, a0, c, ldc);
      break;
    case 2:
      crossRows<2>(y, m, ldy, a0, c, ldc);
      break;
    case 1:
      crossRows<1>(y, m, ldy, a0, c, ldc);
      break;
    default:
      break;
  }
}

TallProductRight::TallProductRight(const Eigen::MatrixXd& q)
    : rows_(q.rows()), cols_(q.cols()), packetWidth_(packetSize),
      wide_(static_cast<size_t>(q.size() * packetSize)) {
  // Entries are laid out column by column, matching packetAt, so the products read consecutive
  // memory as j advances. With 5 rows and packets of 4, entry (2, 1) starts at (5 + 2) * 4 = 28.
  for (Index s = 0; s < cols_; ++s)
    for (Index j = 0; j < rows_; ++j)
      for (Index e = 0; e < packetSize; ++e) wide_[(s * rows_ + j) * packetSize + e] = q(j, s);
}

void tallProduct(const double* z, Index m, Index ldz, const TallProductRight& q, double* out,
                 Index ldo) {
  const Index tileRows = 2 * packetSize, nbColumns = q.cols();
  Index i = 0;
  for (; i + tileRows <= m; i += tileRows) {
    Index s = 0;
    for (; s + 4 <= nbColumns; s += 4) productTile(z, ldz, q, i, s, out, ldo);
    for (; s < nbColumns; ++s)
      for (Index h = 0; h < tileRows; h += packetSize) productColumn(z, packetSize, ldz, q, i + h, s, out, ldo);
  }
  // Fewer than two packets of rows remain: at most one full packet, then single rows. With packets
  // of 4 and m = 15, tiles cover rows 0 to 7, one packet covers 8 to 11, and rows 12 to 14 go
  // singly.
  while (i < m) {
    const Index rows = m - i >= packetSize ? packetSize : 1;
    for (Index s = 0; s < nbColumns; ++s) productColumn(z, rows, ldz, q, i, s, out, ldo);
    i += rows;
  }
}
