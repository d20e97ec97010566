// Any bytes as the camera's person segmentation model: what is read is prepared and, when its
// work is small enough for a fuzzer's pace, run once on a picture, as the first camera frame
// with a background effect runs it. A graph that was accepted must hand back an output of the
// shape it promised, every element of it readable.
#include "platform/ml/tflitegraph.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using qv::ml::Graph;
using qv::ml::OpKind;

size_t elements(const std::vector<int> &shape)
{
    size_t n = 1;
    for (int d : shape)
        n *= size_t(std::max(d, 0));
    return n;
}

// Multiply-adds of one run, roughly: enough to leave out graphs that would take seconds.
size_t work(const Graph &graph)
{
    size_t total = 0;
    for (const auto &op : graph.operators) {
        if (op.outputs.empty() || op.outputs[0] < 0 || size_t(op.outputs[0]) >= graph.tensors.size()
            || op.inputs.empty() || op.inputs[0] < 0
            || size_t(op.inputs[0]) >= graph.tensors.size())
            continue;
        const size_t in = elements(graph.tensors[size_t(op.inputs[0])].shape);
        const size_t out = elements(graph.tensors[size_t(op.outputs[0])].shape);
        size_t weights = 1;
        if (op.inputs.size() > 1 && op.inputs[1] >= 0
            && size_t(op.inputs[1]) < graph.tensors.size())
            weights = std::max<size_t>(elements(graph.tensors[size_t(op.inputs[1])].shape), 1);
        switch (op.kind) {
        case OpKind::conv2d:
        case OpKind::depthwiseConv2d:
            total += out * weights;
            break;
        case OpKind::transposeConv2d:
            total += in * weights;
            break;
        case OpKind::averagePool2d:
            total += out * size_t(std::max(op.filterH, 1)) * size_t(std::max(op.filterW, 1));
            break;
        default:
            total += in + out;
            break;
        }
    }
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string error;
    auto graph = qv::ml::readGraph(std::vector<uint8_t>(data, data + size), &error);
    if (!graph)
        return 0;
    const bool small = work(*graph) <= (size_t(1) << 22);
    auto net = qv::ml::Interpreter::create(std::move(*graph), &error);
    if (!net) {
        if (error.empty())
            std::abort(); // refused without a reason
        return 0;
    }
    if (!small)
        return 0;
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
