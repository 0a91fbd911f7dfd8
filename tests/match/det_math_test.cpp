// The deterministic maths: special points pinned bit for bit, and agreement
// with the platform's maths library to the accuracy the simulation relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "match/det_math.h"

namespace {

using match::detAtan2;
using match::detCos;
using match::detExp;
using match::detSin;
using match::detSinCos;
using match::detSqrt;

// π as the nearest double, written in hex so the expected bit patterns are exact.
constexpr double kPi = 0x1.921fb54442d18p+1;

// Comparing raw bits makes the checks exact and tells -0.0 apart from 0.0.
std::uint64_t bits(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

TEST(DetMath, Atan2SpecialPoints) {
  struct Case {
    double y, x, expected;
  };
  // Every origin case, including (-0, -0), must give +0. A -0 y with negative x gives +π. Both
  // differ from std::atan2's signed-zero results.
  const Case cases[] = {
      {0.0, 0.0, 0.0},     {-0.0, -0.0, 0.0},     {0.0, -1.0, kPi}, {-0.0, -1.0, kPi},
      {1.0, 0.0, kPi / 2}, {-1.0, 0.0, -kPi / 2}, {0.0, 1.0, 0.0},  {-0.0, 5.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "y=" << c.y << " x=" << c.x);
    EXPECT_EQ(bits(detAtan2(c.y, c.x)), bits(c.expected));
  }
}

TEST(DetMath, Atan2AgreesWithLibrary) {
  // Both branches of the argument shift (t around tan 15 degrees), all four
  // quadrants and the diagonal.
  for (int i = -200; i <= 200; ++i) {
    for (int j = -200; j <= 200; j += 7) {
      const double y = i * 0.37, x = j * 0.41;
      SCOPED_TRACE(testing::Message() << "y=" << y << " x=" << x);
      const double expected = (x == 0 && y == 0) ? 0.0 : std::atan2(y, x);
      // On the negative x axis the result is pinned to π with a tighter tolerance.
      if (y == 0 && x < 0) {
        EXPECT_NEAR(detAtan2(y, x), kPi, 1e-15);
        continue;
      }
      EXPECT_NEAR(detAtan2(y, x), expected, 5e-15);
    }
  }
}

TEST(DetMath, SinCosAtZeroAndQuadrants) {
  double s = 1, c = 0;
  detSinCos(0.0, &s, &c);
  EXPECT_EQ(bits(s), bits(0.0));
  EXPECT_EQ(c, 1.0);
  struct Case {
    double a, s, c;
  };
  const Case cases[] = {{kPi / 2, 1, 0}, {kPi, 0, -1}, {-kPi / 2, -1, 0}, {3 * kPi / 2, -1, 0}, {2 * kPi, 0, 1}};
  for (const Case& q : cases) {
    detSinCos(q.a, &s, &c);
    EXPECT_NEAR(s, q.s, 1e-15) << q.a;
    EXPECT_NEAR(c, q.c, 1e-15) << q.a;
  }
}

TEST(DetMath, SinCosAgreesWithLibrary) {
  for (int i = -5000; i <= 5000; ++i) {
    const double a = i * 0.013;
    double s, c;
    detSinCos(a, &s, &c);
    // The bound grows with |a|. At the loop's end, a = 65, it is 4e-16 * 66, about 2.6e-14. The
    // single-value functions must match detSinCos bit for bit.
    EXPECT_NEAR(s, std::sin(a), 4e-16 * (1 + std::fabs(a))) << a;
    EXPECT_NEAR(c, std::cos(a), 4e-16 * (1 + std::fabs(a))) << a;
    EXPECT_EQ(bits(detSin(a)), bits(s));
    EXPECT_EQ(bits(detCos(a)), bits(c));
  }
}

TEST(DetMath, SinCosOfUnreducibleAnglesIsNaN) {
  // NaN, infinities and magnitudes such as 1e300 or -1e19 must yield NaN for both outputs.
  const double angles[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), 1e300, -1e19};
  for (double a : angles) {
    double s = 0, c = 0;
    detSinCos(a, &s, &c);
    EXPECT_TRUE(std::isnan(s)) << a;
    EXPECT_TRUE(std::isnan(c)) << a;
  }
}

TEST(DetMath, ExpIsTheDegree18Polynomial) {
  EXPECT_EQ(detExp(0.0), 1.0);
  // x is built by repeated addition, so the sample points are not exact multiples of 0.001.
  for (double x = -0.05; x <= 0.05; x += 0.001) {
    EXPECT_NEAR(detExp(x), std::exp(x), 2e-16) << x;
  }
  // Used only for small arguments: at 1 it is still close to e.
  EXPECT_NEAR(detExp(1.0), std::exp(1.0), 1e-15);
}

TEST(DetMath, SqrtIsCorrectlyRoundedAndZeroOutsideItsDomain) {
  const double zeros[] = {0.0, -0.0, -4.0, -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};
  // Zero, negative zero, negatives, -infinity and NaN all give +0 bit for bit, not NaN.
  for (double x : zeros) EXPECT_EQ(bits(detSqrt(x)), bits(0.0)) << x;
  EXPECT_EQ(detSqrt(4.0), 2.0);
  EXPECT_EQ(detSqrt(2.0), 0x1.6a09e667f3bcdp+0);
}

}  // namespace
