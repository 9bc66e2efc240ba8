// Dense single-precision matrices and the 4x4 node transform with a cached inverse.
//
// The arithmetic is exact to the operation: in a product every term is formed in double
// and the running sum is rounded to float after each term; the inverse is a Gauss-Jordan
// elimination without row exchanges. Written transforms depend on these details, so the
// core is compiled without floating-point contraction.
#pragma once

#include <cstdint>

namespace vorrel {

class Matrix {
public:
    Matrix() = default;
    Matrix(int rows, int cols);
    Matrix(const Matrix& other);
    Matrix& operator=(const Matrix& other);
    virtual ~Matrix();

    bool allocate(int rows, int cols);
    void release();

    float& at(int row, int col) { return data[(row - 1) * cols + (col - 1)]; }
    float get(int row, int col) const { return data[(row - 1) * cols + (col - 1)]; }
    float& flat(int index) { return data[index]; }
    float flat(int index) const { return data[index]; }
    int rowCount() const { return rows; }
    int colCount() const { return cols; }
    bool hasStorage() const { return data != nullptr; }

    Matrix& setIdentity();
    Matrix operator*(const Matrix& right) const;  // this x right; 0x1 when the shapes differ
    Matrix operator*(const float& s) const;       // every element times s
    // The inverse into `inverse`; false (and `inverse` untouched) when the matrix is singular.
    bool invert(Matrix& inverse) const;

private:
    // Matrices of up to 16 elements (every node transform) live in `small`, so the many
    // products and copies of a conversion allocate nothing.
    float* data = nullptr;
    std::int32_t rows = 0;
    std::int32_t cols = 0;
    float small[16];
};

class TransMat {
public:
    struct IdentityTag {};
    static constexpr IdentityTag Identity{};

    TransMat();                        // 4x4 storage, zero, inverse stale
    explicit TransMat(IdentityTag);    // identity with its inverse cached
    explicit TransMat(const float values[16]);
    explicit TransMat(const Matrix& matrix);
    TransMat(const TransMat&) = default;
    TransMat& operator=(const TransMat& other);

    void makeIdentity();
    void set(const float values[16]);
    float& element(int index) { return m.flat(index); }
    float element(int index) const { return m.flat(index); }
    Matrix matrix() const { return m; }
    Matrix operator*(const TransMat& right) const;
    // The inverse of m, cached; the 4x4 identity (with a diagnostic) when m is singular.
    Matrix inverse() const;
    bool inverseCached() const { return inverseValid; }

    Matrix m;
    mutable Matrix inv;
    mutable bool inverseValid = false;
};

// The identity transform applied as the left factor of every node transform.
extern const TransMat ConversionTransform;

}  // namespace vorrel
