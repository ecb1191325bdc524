#pragma once
// The CPU picture kernels of the look pipeline: conversion to BGRA, colour cubes, light,
// blur, masked blends and crops. Rows are split over a few threads; 8-bit BGRA throughout.
// The colour stages work on opaque pictures; the two stages that make a picture transparent
// (the colour cube of the chroma key and the person mask) hand it on premultiplied, as every
// picture on the way to the program is.

#include "Platform/PixelBuffer.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace korvessa::LookKernels {

// Runs fn(begin, end) over [0, count) split across the kernel threads; returns when all ended.
void parallelRows(int count, const std::function<void(int, int)>& fn);

// A borrowed 8-bit BGRA picture.
struct BGRAView {
    std::uint8_t* data = nullptr;
    int width = 0, height = 0;
    std::size_t stride = 0;
    std::uint8_t* row(int y) const { return data + static_cast<std::size_t>(y) * stride; }
};
BGRAView view(PixelBuffer& buffer);

// A single-channel 8-bit plane (masks), tightly packed.
struct Plane {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bytes;
    std::uint8_t at(int x, int y) const { return bytes[static_cast<std::size_t>(y) * width + x]; }
};

// BGRA copy of a BGRA or NV12 picture (BT.709 coefficients, video or full range as marked);
// false for any other format or a size mismatch.
bool convertToBGRA(const PixelBuffer& in, PixelBuffer& out);

// A colour table of n^3 entries (red fastest), each four floats R, G, B, A; colour
// premultiplied by alpha.
struct ColourCube {
    int dimension = 33;
    std::vector<float> data;
};

// Looks every pixel up in the cube with trilinear interpolation; the result is premultiplied:
// colour and alpha are the cube's times the pixel's alpha.
void applyCube(BGRAView picture, const ColourCube& cube);

// The colour controls (saturation about Rec. 709 luma, added brightness, contrast about 0.5 on
// sRGB values) followed by a white-balance shift from 6500 K to the given kelvin (Bradford, in
// linear light).
void applyColour(BGRAView picture, double brightness, double contrast, double saturation, double targetKelvin);

// The one linear-light scale per channel of the automatic light: exposure in EV and gains.
void applyLight(BGRAView picture, double exposure, double redGain, double greenGain, double blueGain);

// Mean sRGB colour (0..1) of a rectangle of the picture (clamped to it); zeros when empty.
std::array<double, 3> average(BGRAView picture, int x, int y, int width, int height);

// A blurred copy of the picture: shrunk by `factor` (0.25 or 0.5), a Gaussian of sigma
// (full-size pixels) approximated by three box passes, at the shrunk size.
struct SmallPicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bgra;  // tightly packed
};
SmallPicture blurredSmall(BGRAView picture, double factor, double sigma);

// picture = picture * m + background * (1 - m), with the background and the mask stretched
// bilinearly over the picture.
void blendOverBackground(BGRAView picture, const SmallPicture& background, const Plane& mask);
// Alpha = the pixel's alpha times the mask stretched over the picture, colour premultiplied by it.
void maskAlpha(BGRAView picture, const Plane& mask);

// Box blur of a plane in place (square window of odd side, edges extended).
void boxBlur(Plane& plane, int side);
// Gaussian blur of a plane in place (three box passes).
void gaussianBlur(Plane& plane, double sigma);

// dst = the rectangle (x, y, w, h) of src (top-left origin, fractional) scaled to fill dst.
void cropScale(BGRAView src, double x, double y, double w, double h, BGRAView dst);

// The chromaticity (x, y) of a Planckian white of the given temperature (1667..25000 K).
std::array<double, 2> planckianXY(double kelvin);

} // namespace korvessa::LookKernels
