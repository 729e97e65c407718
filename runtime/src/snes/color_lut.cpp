// Colour lookup: each 15-bit console colour is gamma-decoded as the panel displayed it, moved from the
// panel's primaries into sRGB and sRGB-encoded, once per configuration into a 32,768-entry table; mapping a
// picture is then one look-up per pixel.
#include "snes/color_lut.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

// The table is compared across machines and against stored pictures: fast-math would let the compiler
// reorder and approximate the colour science differently from one build to the next.
#ifdef __FAST_MATH__
#error "the colour tables must come out the same on every machine: build without -ffast-math"
#endif

namespace {

struct Chromaticity {
    double x, y;
};

struct ColorPrimaries {
    Chromaticity red, green, blue, white;
};

struct Matrix3 {
    double m[3][3];
};

struct Vector3 {
    double v[3];
};

constexpr ColorPrimaries kSmpteC = {{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}, {0.3127, 0.329}};
constexpr ColorPrimaries kTrinitron = {{0.621, 0.34}, {0.281, 0.606}, {0.152, 0.067}, {0.3127, 0.329}};

// XYZ to linear RGB of the sRGB primaries with D65 white, the destination of every panel.
constexpr Matrix3 kSrgb = {{{3.2409699419045217, -1.5373831775700935, -0.49861076029300333},
                            {-0.96924363628088, 1.8759675015077206, 0.041555057407175605},
                            {0.05563007969699363, -0.2039769588889765, 1.0569715142428784}}};

constexpr double kDisplayGamma = 2.2;
constexpr int kLevels = 32;  // values of one 5-bit channel
constexpr int kEntries = kLevels * kLevels * kLevels;

uint32 s_lut[kEntries];
int s_active;

Vector3 chromaticity_to_xyz(Chromaticity c) {
    return {{c.x / c.y, 1.0, (1.0 - c.x - c.y) / c.y}};
}

Vector3 multiply_vector(const Matrix3 &a, const Vector3 &x) {
    Vector3 out;
    for (int row = 0; row < 3; ++row)
        out.v[row] = a.m[row][0] * x.v[0] + a.m[row][1] * x.v[1] + a.m[row][2] * x.v[2];
    return out;
}

Matrix3 multiply(const Matrix3 &a, const Matrix3 &b) {
    Matrix3 out;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            out.m[row][col] =
                a.m[row][0] * b.m[0][col] + a.m[row][1] * b.m[1][col] + a.m[row][2] * b.m[2][col];
    return out;
}

// Adjugate over determinant; the primaries of a real panel are never collinear, so it exists.
Matrix3 inverse_matrix(const Matrix3 &a) {
    const double(&m)[3][3] = a.m;
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    Matrix3 out = {{{c00, m[0][2] * m[2][1] - m[0][1] * m[2][2], m[0][1] * m[1][2] - m[0][2] * m[1][1]},
                    {c01, m[0][0] * m[2][2] - m[0][2] * m[2][0], m[0][2] * m[1][0] - m[0][0] * m[1][2]},
                    {c02, m[0][1] * m[2][0] - m[0][0] * m[2][1], m[0][0] * m[1][1] - m[0][1] * m[1][0]}}};
    for (auto &row : out.m)
        for (double &value : row) value /= det;
    return out;
}

// The panel's linear RGB to XYZ: the primaries' XYZ as columns, each scaled so that full drive of all three
// gives the white point.
Matrix3 rgb_to_xyz(const ColorPrimaries &p) {
    const Vector3 columns[3] = {chromaticity_to_xyz(p.red), chromaticity_to_xyz(p.green),
                                chromaticity_to_xyz(p.blue)};
    Matrix3 m;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) m.m[row][col] = columns[col].v[row];
    const Vector3 scale = multiply_vector(inverse_matrix(m), chromaticity_to_xyz(p.white));
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) m.m[row][col] *= scale.v[col];
    return m;
}

Matrix3 conversion_matrix(const ColorPrimaries &panel) {
    return multiply(kSrgb, rgb_to_xyz(panel));
}

double srgb_encode(double v) {
    if (v <= 0.0) return 0.0;
    if (v >= 1.0) return 1.0;
    if (v <= 0.0031308) return 12.92 * v;
    return 1.055 * pow(v, 1.0 / 2.4) - 0.055;
}

uint32 quantize(double v) {
    if (v < 0.0) v = 0.0;
    if (v > 1.0) v = 1.0;
    return (uint32)(v * 255.0 + 0.5) & 0xFF;
}

void build_lut(const ColorPrimaries &panel) {
    const Matrix3 conversion = conversion_matrix(panel);
    // A channel has only 32 values, so its gamma decoding is computed once per value; the results are the
    // same numbers that decoding each entry on its own would give.
    double linear[kLevels];
    for (int level = 0; level < kLevels; ++level) linear[level] = pow(level / 31.0, kDisplayGamma);
    for (int i = 0; i < kEntries; ++i) {
        const Vector3 drive = {{linear[i & 31], linear[(i >> 5) & 31], linear[i >> 10]}};
        const Vector3 out = multiply_vector(conversion, drive);
        s_lut[i] = quantize(srgb_encode(out.v[0])) << 16 | quantize(srgb_encode(out.v[1])) << 8 |
                   quantize(srgb_encode(out.v[2]));
    }
}

// The top five bits of each 8-bit channel of an ARGB pixel make the console colour that indexes the table.
inline uint32 map_pixel(uint32 p) {
    const uint32 index = ((p >> 19) & 0x1F) | ((p >> 6) & 0x3E0) | ((p << 7) & 0x7C00);
    return (p & 0xFF000000u) | s_lut[index];
}

}  // namespace

extern "C" {

int snes_color_lut_configure(SnesColorModel model) {
    s_active = 0;
    switch (model) {
        case kSnesColorModelCrt:
            build_lut(kSmpteC);
            break;
        case kSnesColorModelTrinitron:
            build_lut(kTrinitron);
            break;
        default:
            return 0;
    }
    s_active = 1;
    return 1;
}

int snes_color_lut_setup(void) {
    const char *screen = getenv("QUORVELIND_SCREEN");
    SnesColorModel model = kSnesColorModelRaw;
    if (screen != nullptr && strcmp(screen, "crt") == 0) model = kSnesColorModelCrt;
    if (screen != nullptr && strcmp(screen, "trinitron") == 0) model = kSnesColorModelTrinitron;
    return snes_color_lut_configure(model);
}

int snes_color_lut_active(void) {
    return s_active;
}

void snes_color_lut_map(const uint32 *source, uint32 *destination, size_t count) {
    if (source == nullptr || destination == nullptr) return;
    if (!s_active) {
        if (source != destination) memmove(destination, source, count * sizeof *source);
        return;
    }
    // Two pixels per 64-bit word: the index fields of both come out of the same shifts and masks, which
    // halves the arithmetic that otherwise outweighs the look-up itself.
    size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        uint64 pair;
        memcpy(&pair, source + i, sizeof pair);
        const uint64 index = ((pair >> 19) & 0x0000001F0000001Full) | ((pair >> 6) & 0x000003E0000003E0ull) |
                             ((pair << 7) & 0x00007C0000007C00ull);
        const uint64 out =
            (pair & 0xFF000000FF000000ull) | s_lut[(uint32)index] | (uint64)s_lut[index >> 32] << 32;
        memcpy(destination + i, &out, sizeof out);
    }
    if (i < count) destination[i] = map_pixel(source[i]);
}

}  // extern "C"
