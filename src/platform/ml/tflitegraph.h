#pragma once

// A small reader and runner of TFLite flat-buffer models ("TFL3"): enough of the format and of
// the float operators for the camera's person segmentation model (convolutions, depth-wise
// convolutions, pooling, means, element-wise arithmetic, activations, bilinear resizing and the
// transposed convolution of the model's last layer). Weights stored as 16-bit floats are turned
// into 32-bit floats once, when the model is read. Batch 1, NHWC float tensors; one thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::ml {

enum class Activation : uint8_t { none, relu, relu6, hardSwish, logistic };

enum class OpKind : uint8_t {
    conv2d,
    depthwiseConv2d,
    transposeConv2d,
    averagePool2d,
    mean,
    add,
    mul,
    relu,
    relu6,
    hardSwish,
    logistic,
    resizeBilinear,
};

struct Tensor
{
    std::string name;
    std::vector<int> shape;
    // A constant's values (weights, biases, sizes); empty for a tensor computed while running.
    std::vector<float> constant;
    std::vector<int32_t> constantInts;
};

struct Operator
{
    OpKind kind = OpKind::add;
    std::vector<int> inputs;
    std::vector<int> outputs;
    bool paddingSame = true;
    int strideH = 1;
    int strideW = 1;
    int dilationH = 1;
    int dilationW = 1;
    int filterH = 1; // pooling
    int filterW = 1;
    bool alignCorners = false;
    bool halfPixelCenters = false;
    Activation activation = Activation::none;
};

// A model as read from its file, before any preparation: the parts a reference or the runner
// needs. Filters keep the file's layouts: conv [out, h, w, in], depth-wise [1, h, w, channels],
// transposed [out, h, w, in].
struct Graph
{
    std::vector<Tensor> tensors;
    std::vector<Operator> operators;
    int input = -1;
    int output = -1;
};

// The largest model read, in bytes: the person models are about 250 KB. A larger file is refused
// by its size, before any of it is read.
inline constexpr uint64_t kMaxModelBytes = uint64_t(4) << 20;
// The most multiply-adds (and the like) one run of a graph may take: about 20 times the installed
// person model's (38 million for its 256x144 picture). A graph that asks for more is refused when
// it is prepared, before it ever runs.
inline constexpr uint64_t kMaxWorkPerRun = 800'000'000;

// Reads a model. Returns none and sets `error` for a file that is not a TFLite model, is larger
// than kMaxModelBytes, is damaged (every offset is checked against the data) or uses an operator
// or a tensor type this reader does not know.
std::optional<Graph> readGraph(const std::vector<uint8_t> &data, std::string *error = nullptr);
std::optional<Graph> readGraphFile(const std::string &path, std::string *error = nullptr);

// Output spatial size and the padding before the first row/column of a convolution-like step
// with TFLite's SAME or VALID rule.
struct Window
{
    int out = 0;
    int padBefore = 0;
};
Window convWindow(int in, int filter, int stride, int dilation, bool same);

// Runs a graph. Prepare once (weights re-laid for the kernels, activations folded into the step
// before them, its work per run counted and held to kMaxWorkPerRun, buffers planned and, with
// the weights, held to 64 MiB: all a run allocates), then run many times.
class Interpreter
{
public:
    static std::unique_ptr<Interpreter> create(Graph graph, std::string *error = nullptr);

    const std::vector<int> &inputShape() const { return m_graph.tensors[m_graph.input].shape; }
    const std::vector<int> &outputShape() const { return m_graph.tensors[m_graph.output].shape; }
    // The input tensor's storage: fill it, then run.
    float *input();
    // Runs the graph; the result stays valid until the next run.
    const float *run();

private:
    struct Step;
    explicit Interpreter(Graph graph);
    bool prepare(std::string *error);
    float *data(int tensor);
    const float *cdata(int tensor) const;

    Graph m_graph;
    std::vector<Step> m_steps;
    std::vector<int> m_bufferOf; // tensor -> buffer, -1 for constants
    std::vector<std::vector<float>> m_buffers;
    std::vector<size_t> m_sizes; // elements per tensor
    std::vector<float> m_scratch; // a convolution's rows before its padded channels are dropped

public:
    ~Interpreter();
};

// Reads and prepares the model at `path` as a picture's mask: one RGB picture in (1 x height x
// width x 3), one value per pixel of it out (1 x height x width x 1). Null, with `error` set, when
// the file cannot be read or prepared, or holds a model of another kind.
std::unique_ptr<Interpreter> readMaskModel(const std::string &path, std::string *error = nullptr);

} // namespace qv::ml
