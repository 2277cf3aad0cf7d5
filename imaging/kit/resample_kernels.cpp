// Filter kernels: each is even, with weight(0) the peak; weights are normalised by callers.
#include "imaging/kit/resample_kernels.h"

#include <cmath>
#include <numbers>

#include "imaging/kit/image.h"

namespace imgkit {
namespace {

constexpr double kPi = std::numbers::pi;

double Sinc(double x) {
  if (x == 0) return 1;
  const double px = kPi * x;
  return std::sin(px) / px;
}

double Box(double x) { return std::fabs(x) <= 0.5 ? 1 : 0; }
double Triangle(double x) {
  x = std::fabs(x);
  return x < 1 ? 1 - x : 0;
}
double BSpline(double x) {
  x = std::fabs(x);
  if (x < 1) return (4 + x * x * (3 * x - 6)) / 6;
  if (x < 2) {
    const double t = 2 - x;
    return t * t * t / 6;
  }
  return 0;
}
// Keys' cubic convolution with parameter a.
double Keys(double x, double a) {
  x = std::fabs(x);
  if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
  if (x < 2) return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
  return 0;
}
double Bicubic(double x) { return Keys(x, -1.0); }
double BicubicA075(double x) { return Keys(x, -0.75); }
double Catrom(double x) { return Keys(x, -0.5); }
double Lanczos(double x) { return std::fabs(x) < 3 ? Sinc(x) * Sinc(x / 3) : 0; }
double Hermite(double x) {
  x = std::fabs(x);
  return x < 1 ? (2 * x - 3) * x * x + 1 : 0;
}
double Hamming(double x) { return std::fabs(x) < 1 ? Sinc(x) * (0.54 + 0.46 * std::cos(kPi * x)) : 0; }
double Hanning(double x) { return std::fabs(x) < 1 ? Sinc(x) * (0.5 + 0.5 * std::cos(kPi * x)) : 0; }
double Blackman(double x) {
  return std::fabs(x) < 1 ? Sinc(x) * (0.42 + 0.5 * std::cos(kPi * x) + 0.08 * std::cos(2 * kPi * x)) : 0;
}
double SincKernel(double x) { return std::fabs(x) < 4 ? Sinc(x) : 0; }
double Bessel(double x) {
  x = std::fabs(x);
  if (x == 0) return 1;
  if (x >= 3.2383) return 0;
  const double px = kPi * x;
  return 2 * std::cyl_bessel_j(1.0, px) / px;
}
double Gaussian(double x) { return std::fabs(x) < 1.5 ? std::exp(-2 * x * x) : 0; }
double Quadratic(double x) {
  x = std::fabs(x);
  if (x < 0.5) return 0.75 - x * x;
  if (x < 1.5) {
    const double t = x - 1.5;
    return 0.5 * t * t;
  }
  return 0;
}
double Mitchell(double x) {
  constexpr double B = 1.0 / 3, C = 1.0 / 3;
  x = std::fabs(x);
  if (x < 1) return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
  if (x < 2) return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6;
  return 0;
}
double Power(double x) {
  x = std::fabs(x);
  return x < 1 ? 1 - x * x : 0;
}

}  // namespace

Kernel KernelFor(int interpolation) {
  switch (interpolation) {
    case kNearest: return {nullptr, 0.5};
    case kBilinear: return {Triangle, 1};
    case kBSpline: return {BSpline, 2};
    case kBicubic: return {Bicubic, 2};
    case kBicubicA075: return {BicubicA075, 2};
    case kLanczos: return {Lanczos, 3};
    case kBox: return {Box, 0.5};
    case kHermite: return {Hermite, 1};
    case kHamming: return {Hamming, 1};
    case kSinc: return {SincKernel, 4};
    case kBlackman: return {Blackman, 1};
    case kBessel: return {Bessel, 3.2383};
    case kGaussian: return {Gaussian, 1.5};
    case kQuadratic: return {Quadratic, 1.5};
    case kMitchell: return {Mitchell, 2};
    case kCatrom: return {Catrom, 2};
    case kHanning: return {Hanning, 1};
    case kPower: return {Power, 1};
    default: return {Triangle, 1};
  }
}

int MapOverflow(int c, int size, int overflow) {
  if (c >= 0 && c < size) return c;
  switch (overflow) {
    case kOverflowWrap: {
      const int m = c % size;
      return m < 0 ? m + size : m;
    }
    case kOverflowMirror: {
      const int period = 2 * size;
      int m = c % period;
      if (m < 0) m += period;
      return m < size ? m : period - 1 - m;
    }
    case kOverflowRepeat: return c < 0 ? 0 : size - 1;
    default: return -1;
  }
}

}  // namespace imgkit
