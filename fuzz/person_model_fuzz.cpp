// Any bytes as the camera's person segmentation model: what is read is prepared and run once on
// a picture, as the first camera frame with a background effect runs it. The reader's own bounds
// (the file's size, the work of one run) decide what runs, as in the program: every graph it
// accepts is run (one that slipped past the work bound shows as a timeout), and one that asks for
// too much must be refused with a reason before it runs. A graph that was accepted must hand back
// an output of the shape it promised, every element of it readable.
#include "platform/ml/tflitegraph.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

size_t elements(const std::vector<int> &shape)
{
    size_t n = 1;
    for (int d : shape)
        n *= size_t(std::max(d, 0));
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string error;
    auto graph = qv::ml::readGraph(std::vector<uint8_t>(data, data + size), &error);
    if (!graph)
        return 0;
    auto net = qv::ml::Interpreter::create(std::move(*graph), &error);
    if (!net) {
        if (error.empty())
            std::abort(); // refused without a reason
        return 0;
    }
    const size_t in = elements(net->inputShape());
    float *input = net->input();
    for (size_t i = 0; i < in; ++i)
        input[i] = float(i % 7) / 7.0f;
    const float *output = net->run();
    const size_t out = elements(net->outputShape());
    if (out == 0)
        std::abort(); // an output that is not one picture was accepted
    // Every element is read, so a buffer smaller than its tensor shows.
    volatile float sum = 0;
    for (size_t i = 0; i < out; ++i)
        sum = sum + output[i];
    (void)sum;
    return 0;
}
