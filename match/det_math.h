// The simulation's own deterministic maths.
//
// Every square root, exponential, arctangent, sine and cosine that feeds a
// match goes through these functions, never through the platform's maths
// library, so that the server and every game client compute the same bits.
// Each is a fixed sequence of IEEE-754 double operations in a fixed order
// (the build forbids contraction into fused multiply-adds and fast-math).
// Out-of-range arguments give NaN or 0, never undefined behaviour.
#pragma once

namespace match {

// Correctly rounded square root for x > 0; 0 for x <= 0 and for NaN.
double detSqrt(double x);
// exp(x) as the Taylor polynomial of degree 18; meant for small |x| only.
double detExp(double x);
// atan2(y, x) in [-pi, pi]; detAtan2(0, 0) is +0 and the sign of a zero y is
// ignored (only y < 0 gives a negative result).
double detAtan2(double y, double x);
// Sine and cosine of a, reduced by quarter turns. A non-finite angle or one
// beyond 2^62 quarter turns gives NaN for both.
void detSinCos(double a, double* s, double* c);
double detSin(double a);
double detCos(double a);

}  // namespace match
