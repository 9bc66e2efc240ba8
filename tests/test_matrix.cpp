// Matrix products, scaling and the Gauss-Jordan inverse with its cache.
#include <gtest/gtest.h>

#include <cmath>

#include "support.h"
#include "vorrel/transmat.h"

using namespace vorrel;
using testing_support::DiagnosticRecorder;

namespace {
// The inverse of a matrix that has one.
Matrix inverseOf(const Matrix& m) {
    // EXPECT_TRUE does not stop the helper, so a failed inversion still returns whatever `out`
    // holds and the caller's own comparison runs as well.
    Matrix out;
    EXPECT_TRUE(m.invert(out));
    return out;
}

// Values go in by flat index, row after row. The shape is not checked against the list, so callers
// must give exactly rows * cols values.
Matrix make(int rows, int cols, std::initializer_list<float> values) {
    Matrix m(rows, cols);
    int k = 0;
    for (float v : values) m.flat(k++) = v;
    return m;
}

std::vector<float> flat(const Matrix& m) {
    std::vector<float> out;
    for (int k = 0; k < m.rowCount() * m.colCount(); ++k) out.push_back(m.flat(k));
    return out;
}

// Only a bare pointer reaches TransMat, without a length, so a call has to list all sixteen
// elements.
TransMat transform(std::initializer_list<float> values) {
    std::vector<float> v(values);
    return TransMat(v.data());
}
}  // namespace

TEST(Matrix, ProductShapes) {
    Matrix a23 = make(2, 3, {1, 2, 3, 4, 5, 6});
    Matrix b32 = make(3, 2, {7, 8, 9, 10, 11, 12});
    Matrix p = a23 * b32;
    EXPECT_EQ(p.rowCount(), 2);
    EXPECT_EQ(p.colCount(), 2);
    // The first element is 1*7 + 2*9 + 3*11 = 58, row 1 of the left factor with column 1 of the
    // right.
    EXPECT_EQ(flat(p), (std::vector<float>{58, 64, 139, 154}));

    // Three columns against two rows do not fit. The result has 0 rows but 1 column, which tells
    // it from the 0 x 0 product of two empty matrices.
    Matrix mismatch = a23 * a23;
    EXPECT_EQ(mismatch.rowCount(), 0);
    EXPECT_EQ(mismatch.colCount(), 1);

    Matrix empty;
    Matrix ee = empty * empty;
    EXPECT_EQ(ee.rowCount(), 0);
    EXPECT_EQ(ee.colCount(), 0);
    Matrix four(4, 4);
    four.setIdentity();
    // Four columns against no rows is a mismatch too, so the mark is again a single column.
    EXPECT_EQ((four * empty).colCount(), 1);
}

TEST(Matrix, ProductRoundsTheSumToFloatAfterEveryTerm) {
    // 1 + 1e-8 is 1 in float, so the running sum ends at exactly 0; a sum kept in double
    // (or fused) would end near 1e-8.
    Matrix row = make(1, 3, {1.0f, 1e-8f, -1.0f});
    Matrix column = make(3, 1, {1, 1, 1});
    EXPECT_EQ((row * column).flat(0), 0.0f);
}

TEST(Matrix, IdentityCopyScaleAndRelease) {
    Matrix m(2, 3);
    m.setIdentity();
    EXPECT_EQ(flat(m), (std::vector<float>{1, 0, 0, 0, 1, 0}));
    // at() counts from 1 and flat() from 0 in row order: (2 - 1) * 3 + (2 - 1) = 4.
    EXPECT_EQ(&m.flat(4), &m.at(2, 2));

    Matrix copy(m);
    copy.at(1, 1) = 9;
    EXPECT_EQ(m.get(1, 1), 1.0f);
    copy = copy;  // self-assignment leaves it unchanged
    EXPECT_EQ(copy.get(1, 1), 9.0f);

    float s = 0.5f;
    EXPECT_EQ(flat(m * s), (std::vector<float>{0.5f, 0, 0, 0, 0.5f, 0}));
    Matrix empty;
    EXPECT_EQ((empty * s).rowCount(), 0);

    // Releasing drops the elements but keeps the shape, so the dimensions cannot tell whether
    // there is storage to read.
    m.release();
    EXPECT_EQ(m.rowCount(), 2);
    EXPECT_EQ(m.colCount(), 3);
    EXPECT_FALSE(m.hasStorage());
}

TEST(Inverse, SwapMatrixNeedsNoRowExchange) {
    // The leading element is 0, so dividing by the diagonal in plain order would fail. The matrix
    // is its own inverse.
    EXPECT_EQ(flat(inverseOf(make(2, 2, {0, 1, 1, 0}))), (std::vector<float>{0, 1, 1, 0}));
}

TEST(Inverse, SingularMatricesHaveNone) {
    Matrix out;
    // The second row is twice the first: 1*4 - 2*2 = 0.
    EXPECT_FALSE(make(2, 2, {1, 2, 2, 4}).invert(out));
    // An inverse with 1e11 on the diagonal would fit in a float, yet elements this close to zero
    // count as singular.
    EXPECT_FALSE(make(4, 4, {1e-11f, 0, 0, 0, 0, 1e-11f, 0, 0, 0, 0, 1e-11f, 0, 0, 0, 0, 1e-11f}).invert(out));
    EXPECT_EQ(inverseOf(make(1, 1, {4})).flat(0), 0.25f);
    EXPECT_TRUE(Matrix().invert(out));
    EXPECT_EQ(out.rowCount(), 0);
}

TEST(Inverse, GeneralTransformRoundTrips) {
    TransMat t = transform({0, 2, 0, 0, -3, 0, 0, 0, 0, 0, 4, 0, 5, 6, 7, 1});
    Matrix product = t.m * t.inverse();
    // In a flat 4 x 4 matrix the diagonal sits at 0, 5, 10 and 15, the multiples of 5.
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(product.flat(k), (k % 5 == 0) ? 1.0f : 0.0f, 1e-6) << k;
}

TEST(TransMat, FailedInverseFallsBackToIdentityAndIsRetried) {
    DiagnosticRecorder diagnostics;
    TransMat zero = transform({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(flat(zero.inverse()), flat(Matrix(4, 4).setIdentity()));
    EXPECT_FALSE(zero.inverseCached());
    // A failure is not cached, so this second call tries again and reports again, which makes the
    // count 2.
    zero.inverse();
    EXPECT_EQ(diagnostics.count("transmat", 42), 2);
    EXPECT_EQ(diagnostics.seen[0].message, "Matrix can't invers matrix.\n");
}

TEST(TransMat, CacheFollowsSetAndAssignment) {
    TransMat t = transform({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
    EXPECT_FALSE(t.inverseCached());
    EXPECT_EQ(t.inverse().flat(0), 0.5f);
    EXPECT_TRUE(t.inverseCached());

    const float fours[16] = {4, 0, 0, 0, 0, 4, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
    t.set(fours);
    EXPECT_FALSE(t.inverseCached());
    EXPECT_EQ(t.inverse().flat(0), 0.25f);  // recomputed, not the stale 0.5

    TransMat stale = transform({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    // Here `t` holds a cached inverse and `stale` has none; keeping the old one would pair the new
    // elements with 0.25.
    t = stale;
    EXPECT_FALSE(t.inverseCached());

    TransMat identity(TransMat::Identity);
    EXPECT_TRUE(identity.inverseCached());
    EXPECT_EQ(flat(identity.inverse()), flat(Matrix(4, 4).setIdentity()));
}

TEST(TransMat, ConversionTransformTimesTIsT) {
    TransMat t = transform({1.5f, -0.0f, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -12, 13, 14, 1});
    t.inverse();
    bool cachedBefore = t.inverseCached();
    Matrix product = ConversionTransform * t;
    for (int k = 0; k < 16; ++k) EXPECT_EQ(product.flat(k), t.element(k)) << k;
    // The product must leave the cache state of both operands alone, whichever state `t` was in.
    EXPECT_EQ(t.inverseCached(), cachedBefore);
    EXPECT_FALSE(ConversionTransform.inverseCached());
}
