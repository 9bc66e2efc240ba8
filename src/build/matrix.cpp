// Matrix arithmetic (module "transmat").
#include "vorrel/transmat.h"

#include <cstring>
#include <iterator>

#include "vorrel/diagnostic.h"

namespace vorrel {

Matrix::Matrix(int r, int c) { allocate(r, c); }

// The entries are copied rather than the pointer, because `data` may point at the other object's
// own `small` array.
Matrix::Matrix(const Matrix& other) {
    allocate(other.rows, other.cols);
    if (rows > 0 && cols > 0) std::memcpy(data, other.data, sizeof(float) * std::size_t(rows) * std::size_t(cols));
}

// The self-assignment check matters because release() drops the storage before the copy is made. A
// source without data passes on only its shape and leaves `data` null.
Matrix& Matrix::operator=(const Matrix& other) {
    if (this == &other) return *this;
    release();
    if (!other.data) {
        rows = other.rows;
        cols = other.cols;
        return *this;
    }
    allocate(other.rows, other.cols);
    if (rows > 0 && cols > 0) std::memcpy(data, other.data, sizeof(float) * std::size_t(rows) * std::size_t(cols));
    return *this;
}

Matrix::~Matrix() { release(); }

// Overwrites `data` without freeing it, so an existing matrix must go through release() first. The
// entries are not written here. With a zero or negative dimension n is 0 and `data` still points
// at `small`, not null.
bool Matrix::allocate(int r, int c) {
    rows = r;
    cols = c;
    std::size_t n = (r > 0 && c > 0) ? std::size_t(r) * std::size_t(c) : 0;
    data = n <= std::size(small) ? small : new float[n];
    return data != nullptr;
}

void Matrix::release() {
    if (data != small) delete[] data;
    data = nullptr;
}

Matrix& Matrix::setIdentity() {
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j) at(i, j) = (i == j) ? 1.0f : 0.0f;
    return *this;
}

Matrix Matrix::operator*(const Matrix& b) const {
    // Mismatched shapes yield a matrix of 0 rows and 1 column instead of an error, so a caller can
    // tell by `rows`.
    if (cols != b.rows) return Matrix(0, 1);
    Matrix r(rows, b.cols);
    // The same terms in the same order as the element-wise definition, on raw rows.
    const int n = cols, m = b.cols;
    for (int c = 0; c < m; ++c) {
        for (int i = 0; i < rows; ++i) {
            const float* row = data + i * n;
            // The sum is rounded to float after each term; keeping it in double would change the
            // last bits of results.
            float sum = 0.0f;
            for (int k = 0; k < n; ++k)
                sum = static_cast<float>(static_cast<double>(sum) +
                                         static_cast<double>(row[k]) * static_cast<double>(b.data[k * m + c]));
            r.data[i * m + c] = sum;
        }
    }
    return r;
}

Matrix Matrix::operator*(const float& s) const {
    if (!data) {
        Matrix r;
        r.rows = rows;
        r.cols = cols;
        return r;
    }
    Matrix r(rows, cols);
    for (int k = 0; k < rows * cols; ++k) r.data[k] = static_cast<float>(static_cast<double>(data[k]) * s);
    return r;
}

// Gauss-Jordan elimination on a copy, with the same row steps applied to an identity matrix. Rows
// are never swapped, so the inverse's rows are put in order at the end. On false, `inverse` is
// left untouched.
bool Matrix::invert(Matrix& inverse) const {
    const int n = rows;
    if (n == 0) {
        inverse = Matrix();
        return true;
    }
    Matrix a(*this);
    Matrix b(n, n);
    b.setIdentity();
    Matrix p(1, 2 * n);

    auto negligible = [](float x) { return x >= -1e-10 && x <= 1e-10; };

    for (int c = 1; c <= n; ++c) {
        int pivot = 0;
        for (int r = 1; r <= n && pivot == 0; ++r) {
            float x = a.get(r, c);
            if (negligible(x)) continue;
            // A row that already served as pivot holds a 1 in an earlier column, so this test
            // keeps it from being picked twice.
            bool earlierClear = true;
            for (int k = c - 1; k >= 1; --k)
                if (!negligible(a.get(r, k))) {
                    earlierClear = false;
                    break;
                }
            if (earlierClear) pivot = r;
        }
        if (pivot == 0) return false;

        // Kept apart because the division turns this very entry into 1 while later columns still
        // need the old value.
        const float v = a.get(pivot, c);
        for (int k = 1; k <= n; ++k) a.at(pivot, k) = a.get(pivot, k) / v;
        for (int k = 1; k <= n; ++k) b.at(pivot, k) = b.get(pivot, k) / v;
        for (int k = 1; k <= n; ++k) p.at(1, k) = a.get(pivot, k);
        for (int k = 1; k <= n; ++k) p.at(1, n + k) = b.get(pivot, k);

        for (int j = 1; j <= n; ++j) {
            if (j == pivot) continue;
            const float f = a.get(j, c);
            if (f == 0.0f) continue;
            // `p` holds the pivot row of `a` in columns 1 to n and that of `b` in n+1 to 2n, so
            // one scaling serves both.
            Matrix s = p * f;
            for (int k = 1; k <= n; ++k) a.at(j, k) = a.get(j, k) - s.get(1, k);
            for (int k = 1; k <= n; ++k) b.at(j, k) = b.get(j, k) - s.get(1, n + k);
        }
    }

    Matrix result(n, n);
    // Row i of the inverse is the row of `b` whose pivot lies in column i. For rows (0,1) and
    // (1,0), column 1 finds its pivot in row 2, so result row 1 is `b` row 2, (0,1).
    for (int i = 1; i <= n; ++i) {
        int source = 0;
        for (int r = 1; r <= n; ++r)
            if (a.get(r, i) > 0.9) {
                source = r;
                break;
            }
        // No row qualifies: the elimination went astray on a near-singular matrix.
        if (source == 0) return false;
        for (int k = 1; k <= n; ++k) result.at(i, k) = b.get(source, k);
    }
    inverse = result;
    return true;
}

// ---- TransMat ---------------------------------------------------------------------------

TransMat::TransMat() : m(4, 4), inv(4, 4) {
    for (int k = 0; k < 16; ++k) m.flat(k) = inv.flat(k) = 0.0f;
}

TransMat::TransMat(IdentityTag) : m(4, 4), inv(4, 4) { makeIdentity(); }

TransMat::TransMat(const float values[16]) : m(4, 4) {
    for (int k = 0; k < 16; ++k) m.flat(k) = values[k];
}

TransMat::TransMat(const Matrix& matrix) : m(matrix) {}

TransMat& TransMat::operator=(const TransMat& other) {
    m = other.m;
    inv = other.inv;
    inverseValid = other.inverseValid;
    return *this;
}

// The identity is its own inverse, so the cached inverse is valid at once and inverse() needs no
// elimination.
void TransMat::makeIdentity() {
    inverseValid = true;
    m.setIdentity();
    inv.setIdentity();
}

void TransMat::set(const float values[16]) {
    // Without this, inverse() would go on returning the inverse of the previous values.
    inverseValid = false;
    for (int k = 0; k < 16; ++k) m.flat(k) = values[k];
}

Matrix TransMat::operator*(const TransMat& right) const {
    Matrix r = right.m;
    return m * r;
}

// Computed on first demand and kept until the values change; that first call writes to the object
// although the method is const.
Matrix TransMat::inverse() const {
    if (inverseValid) return inv;
    Matrix result;
    if (m.invert(result)) {
        inv = result;
        inverseValid = true;
        return inv;
    }
    // A singular matrix gives the identity, which is not cached: a later call tries and reports
    // again. In buildNode the child then keeps its world transform as its local one.
    report_diagnostic(DiagnosticId::SingularMatrix);
    inverseValid = false;
    Matrix identity(4, 4);
    identity.setIdentity();
    return identity;
}

static const float kIdentityValues[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Being the identity, it leaves the values of buildNode's products as they are.
const TransMat ConversionTransform(kIdentityValues);

}  // namespace vorrel
