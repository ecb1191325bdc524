#pragma once
// Tells where the person is in a camera picture with the selfie-segmentation model (a TFLite
// flat buffer), run by a small CPU interpreter of our own for the eleven operators that model
// uses. The file is outside input: every offset, size and shape in it is checked. One caller
// at a time.

#include "KorvessaCore/Looks/LookKernels.hpp"
#include "Platform/Expected.hpp"
#include "Platform/PixelBuffer.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvessa {

class PersonSegmenter {
public:
    ~PersonSegmenter();
    // Reads and checks a model file; an error with code "model" tells what is wrong.
    static Expected<std::unique_ptr<PersonSegmenter>> load(const std::filesystem::path& file);
    static Expected<std::unique_ptr<PersonSegmenter>> fromBytes(std::vector<std::uint8_t> bytes);

    int inputWidth() const;
    int inputHeight() const;
    // Runs the model on an input of inputHeight x inputWidth x 3 floats (RGB, 0..1), giving
    // inputHeight x inputWidth person probabilities.
    std::vector<float> run(std::span<const float> input);
    // The picture stretched to the model's input, run, and the result as a 0..255 plane.
    std::optional<LookKernels::Plane> mask(const PixelBuffer& picture);

    struct Model;

private:
    explicit PersonSegmenter(std::unique_ptr<Model> model);
    std::unique_ptr<Model> model_;
};

} // namespace korvessa
