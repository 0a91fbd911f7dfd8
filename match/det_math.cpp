// Deterministic maths of the match simulation. The constants are the doubles
// nearest to the values named beside them unless written as bit patterns; the
// order of every operation is part of the result and must not be "improved".
#include "match/det_math.h"

#include <cmath>
#include <cstdint>

namespace match {
namespace {

constexpr double kPi = 0x1.921fb54442d18p+1;
constexpr double kHalfPi = 0x1.921fb54442d18p+0;
constexpr double kSixthPi = 0x1.0c152382d7365p-1;
constexpr double kTan15 = 0x1.126145e9ecd56p-2;
constexpr double kInvSqrt3 = 0x1.279a74590331cp-1;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double kHalfPiHigh = 0x1.921fb544p+0;       // 1.5707963267341256
constexpr double kHalfPiLow = 0x1.0b4611a626331p-34;  // 6.077100506506192e-11
// Quarter-turn counts from here on cannot be reduced meaningfully (and would
// not fit the 64-bit integer the quadrant is taken from).
constexpr double kMaxQuarterTurns = 0x1p62;

constexpr double factorial(int n) {
  double f = 1;
  for (int i = 2; i <= n; ++i) f *= i;
  return f;
}
// 1/n! rounded once: n! is exact in a double up to 18!.
constexpr double invFactorial(int n) { return 1.0 / factorial(n); }

// The arctangent of t in [0, 1].
double atanUnit(double t) {
  const bool shifted = t > kTan15;
  const double f = shifted ? (t - kInvSqrt3) / (kInvSqrt3 * t + 1) : t;
  const double z = f * f;
  double p = (1.0 / 21) * z;
  constexpr double kCoefficients[] = {1.0 / 19, 1.0 / 17, 1.0 / 15, 1.0 / 13, 1.0 / 11,
                                      1.0 / 9,  1.0 / 7,  1.0 / 5,  1.0 / 3};
  for (double c : kCoefficients) p = (c - p) * z;
  const double result = (1 - p) * f;
  return shifted ? result + kSixthPi : result;
}

}  // namespace

double detSqrt(double x) { return x > 0 ? std::sqrt(x) : 0.0; }

double detExp(double x) {
  double r = 1;
  for (int n = 18; n >= 1; --n) r = (r * x) / static_cast<double>(n) + 1;
  return r;
}

double detAtan2(double y, double x) {
  if (x == 0 && y == 0) return 0.0;
  const double ax = std::fabs(x);
  const double ay = std::fabs(y);
  double a;
  if (ax >= ay) {
    a = atanUnit(ay / ax);
  } else {
    a = kHalfPi - atanUnit(ax / ay);
  }
  if (x < 0) a = kPi - a;
  if (y < 0) a = -a;
  return a;
}

void detSinCos(double a, double* s, double* c) {
  const double q = a * kTwoOverPi;
  if (!(std::fabs(q) < kMaxQuarterTurns)) {
    *s = *c = NAN;
    return;
  }
  const std::int64_t quarter = q >= 0 ? static_cast<std::int64_t>(q + 0.5) : -static_cast<std::int64_t>(0.5 - q);
  const double k = static_cast<double>(quarter);
  const double r = (a - k * kHalfPiHigh) - k * kHalfPiLow;
  const double z = r * r;

  double p = z * invFactorial(17);
  constexpr double kSine[] = {invFactorial(15), invFactorial(13), invFactorial(11), invFactorial(9),
                              invFactorial(7),  invFactorial(5),  invFactorial(3)};
  for (double coefficient : kSine) p = (coefficient - p) * z;
  const double sine = (1 - p) * r;

  p = z * invFactorial(16);
  constexpr double kCosine[] = {invFactorial(14), invFactorial(12), invFactorial(10),
                                invFactorial(8),  invFactorial(6),  invFactorial(4)};
  for (double coefficient : kCosine) p = (coefficient - p) * z;
  p = (0.5 - p) * z;
  const double cosine = 1 - p;

  switch (quarter & 3) {
    case 0:
      *s = sine;
      *c = cosine;
      break;
    case 1:
      *s = cosine;
      *c = -sine;
      break;
    case 2:
      *s = -sine;
      *c = -cosine;
      break;
    default:
      *s = -cosine;
      *c = sine;
      break;
  }
}

double detSin(double a) {
  double s, c;
  detSinCos(a, &s, &c);
  return s;
}

double detCos(double a) {
  double s, c;
  detSinCos(a, &s, &c);
  return c;
}

}  // namespace match
