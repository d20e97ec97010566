// The TFLite reader and runner against the camera's person model: the runner's answer equals a
// plain, slow evaluation of the same graph written here from the operators' definitions (file
// layouts, double sums, no folding or buffer sharing), and damaged files are refused with a
// reason before they run: cut short, offsets bent, or values of the operator and tensor tables
// bent (strides, dilations and filter sizes, weights' shapes, operators' inputs); files far
// larger than a model and graphs asking for far more work than it are refused before either.

#include "platform/ml/tflitegraph.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

using namespace qv::ml;

namespace {

const std::string kModelDir = QV_SEGMENTER_MODEL_DIR;

std::vector<uint8_t> fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// NHWC tensor with batch 1 for the reference.
struct Plain
{
    int h = 1;
    int w = 1;
    int c = 1;
    std::vector<double> v;
    double &at(int y, int x, int k) { return v[(size_t(y) * w + x) * c + k]; }
    double at(int y, int x, int k) const { return v[(size_t(y) * w + x) * c + k]; }
};

Plain shaped(const std::vector<int> &shape)
{
    Plain p;
    p.h = shape[1];
    p.w = shape[2];
    p.c = shape[3];
    p.v.assign(size_t(p.h) * p.w * p.c, 0.0);
    return p;
}

double act(double x, Activation a)
{
    switch (a) {
    case Activation::relu:
        return std::max(x, 0.0);
    case Activation::relu6:
        return std::clamp(x, 0.0, 6.0);
    case Activation::hardSwish:
        return x * std::clamp(x + 3, 0.0, 6.0) / 6;
    case Activation::logistic:
        return 1 / (1 + std::exp(-x));
    case Activation::none:
        break;
    }
    return x;
}

// Top/left padding of TFLite's SAME rule, from its definition.
int padOf(int in, int out, int k, int stride, bool same)
{
    if (!same) {
        return 0;
    }
    const int needed = (out - 1) * stride + k - in;
    return needed > 0 ? needed / 2 : 0;
}

std::vector<float> reference(const Graph &g, const std::vector<float> &input)
{
    std::map<int, Plain> values;
    Plain first = shaped(g.tensors[g.input].shape);
    first.v.assign(input.begin(), input.end());
    values[g.input] = first;
    for (const Operator &op : g.operators) {
        const Tensor &outT = g.tensors[op.outputs[0]];
        Plain out = shaped(outT.shape);
        const Plain &x = values.at(op.inputs[0]);
        switch (op.kind) {
        case OpKind::conv2d:
        case OpKind::depthwiseConv2d: {
            const Tensor &w = g.tensors[op.inputs[1]];
            const std::vector<float> b = op.inputs.size() > 2 && op.inputs[2] >= 0
                ? g.tensors[op.inputs[2]].constant
                : std::vector<float>(size_t(out.c), 0.0f);
            const int kh = w.shape[1];
            const int kw = w.shape[2];
            const int pt
                = padOf(x.h, out.h, (kh - 1) * op.dilationH + 1, op.strideH, op.paddingSame);
            const int pl
                = padOf(x.w, out.w, (kw - 1) * op.dilationW + 1, op.strideW, op.paddingSame);
            for (int oy = 0; oy < out.h; ++oy) {
                for (int ox = 0; ox < out.w; ++ox) {
                    for (int o = 0; o < out.c; ++o) {
                        double sum = b[o];
                        for (int ky = 0; ky < kh; ++ky) {
                            for (int kx = 0; kx < kw; ++kx) {
                                const int iy = oy * op.strideH + ky * op.dilationH - pt;
                                const int ix = ox * op.strideW + kx * op.dilationW - pl;
                                if (iy < 0 || ix < 0 || iy >= x.h || ix >= x.w) {
                                    continue;
                                }
                                if (op.kind == OpKind::depthwiseConv2d) {
                                    sum += x.at(iy, ix, o)
                                        * w.constant[(size_t(ky) * kw + kx) * out.c + o];
                                } else {
                                    for (int i = 0; i < x.c; ++i) {
                                        sum += x.at(iy, ix, i)
                                            * w.constant[((size_t(o) * kh + ky) * kw + kx) * x.c
                                                         + i];
                                    }
                                }
                            }
                        }
                        out.at(oy, ox, o) = act(sum, op.activation);
                    }
                }
            }
            break;
        }
        case OpKind::transposeConv2d: {
            // Every output pixel gathers the input pixels whose scattered filter covers it.
            const Tensor &w = g.tensors[op.inputs[1]];
            const std::vector<float> &b = g.tensors[op.inputs[2]].constant;
            const int kh = w.shape[1];
            const int kw = w.shape[2];
            const int pt = padOf(out.h, x.h, kh, op.strideH, op.paddingSame);
            const int pl = padOf(out.w, x.w, kw, op.strideW, op.paddingSame);
            for (int oy = 0; oy < out.h; ++oy) {
                for (int ox = 0; ox < out.w; ++ox) {
                    for (int o = 0; o < out.c; ++o) {
                        double sum = b[o];
                        for (int iy = 0; iy < x.h; ++iy) {
                            const int ky = oy + pt - iy * op.strideH;
                            if (ky < 0 || ky >= kh) {
                                continue;
                            }
                            for (int ix = 0; ix < x.w; ++ix) {
                                const int kx = ox + pl - ix * op.strideW;
                                if (kx < 0 || kx >= kw) {
                                    continue;
                                }
                                for (int i = 0; i < x.c; ++i) {
                                    sum += x.at(iy, ix, i)
                                        * w.constant[((size_t(o) * kh + ky) * kw + kx) * x.c + i];
                                }
                            }
                        }
                        out.at(oy, ox, o) = act(sum, op.activation);
                    }
                }
            }
            break;
        }
        case OpKind::averagePool2d:
        case OpKind::mean: {
            const bool whole = op.kind == OpKind::mean;
            const int kh = whole ? x.h : op.filterH;
            const int kw = whole ? x.w : op.filterW;
            const int pt = whole ? 0 : padOf(x.h, out.h, kh, op.strideH, op.paddingSame);
            const int pl = whole ? 0 : padOf(x.w, out.w, kw, op.strideW, op.paddingSame);
            for (int oy = 0; oy < out.h; ++oy) {
                for (int ox = 0; ox < out.w; ++ox) {
                    for (int k = 0; k < out.c; ++k) {
                        double sum = 0;
                        int count = 0;
                        for (int ky = 0; ky < kh; ++ky) {
                            for (int kx = 0; kx < kw; ++kx) {
                                const int iy = oy * op.strideH + ky - pt;
                                const int ix = ox * op.strideW + kx - pl;
                                if (iy >= 0 && ix >= 0 && iy < x.h && ix < x.w) {
                                    sum += x.at(iy, ix, k);
                                    ++count;
                                }
                            }
                        }
                        out.at(oy, ox, k) = act(sum / count, op.activation);
                    }
                }
            }
            break;
        }
        case OpKind::add:
        case OpKind::mul: {
            const Plain &y = values.at(op.inputs[1]);
            for (int oy = 0; oy < out.h; ++oy) {
                for (int ox = 0; ox < out.w; ++ox) {
                    for (int k = 0; k < out.c; ++k) {
                        // A dimension of size 1 repeats.
                        const double a = x.at(x.h == 1 ? 0 : oy, x.w == 1 ? 0 : ox, k);
                        const double c = y.at(y.h == 1 ? 0 : oy, y.w == 1 ? 0 : ox, k);
                        out.at(oy, ox, k)
                            = act(op.kind == OpKind::add ? a + c : a * c, op.activation);
                    }
                }
            }
            break;
        }
        case OpKind::relu:
        case OpKind::relu6:
        case OpKind::hardSwish:
        case OpKind::logistic: {
            const Activation a = op.kind == OpKind::relu ? Activation::relu
                : op.kind == OpKind::relu6               ? Activation::relu6
                : op.kind == OpKind::hardSwish           ? Activation::hardSwish
                                                         : Activation::logistic;
            for (size_t i = 0; i < out.v.size(); ++i) {
                out.v[i] = act(x.v[i], a);
            }
            break;
        }
        case OpKind::resizeBilinear: {
            // Half-pixel centres: the source coordinate clamped into the picture, then a linear
            // mix of the two neighbours on each axis.
            const auto coord = [&](int o, int in, int outSize) {
                const double s = double(in) / outSize;
                const double at = op.halfPixelCenters ? (o + 0.5) * s - 0.5 : o * s;
                return std::clamp(at, 0.0, double(in - 1));
            };
            for (int oy = 0; oy < out.h; ++oy) {
                const double sy = coord(oy, x.h, out.h);
                const int y0 = int(std::floor(sy));
                const int y1 = std::min(y0 + 1, x.h - 1);
                for (int ox = 0; ox < out.w; ++ox) {
                    const double sx = coord(ox, x.w, out.w);
                    const int x0 = int(std::floor(sx));
                    const int x1 = std::min(x0 + 1, x.w - 1);
                    for (int k = 0; k < out.c; ++k) {
                        const double top
                            = x.at(y0, x0, k) + (x.at(y0, x1, k) - x.at(y0, x0, k)) * (sx - x0);
                        const double bottom
                            = x.at(y1, x0, k) + (x.at(y1, x1, k) - x.at(y1, x0, k)) * (sx - x0);
                        out.at(oy, ox, k) = top + (bottom - top) * (sy - y0);
                    }
                }
            }
            break;
        }
        }
        values[op.outputs[0]] = std::move(out);
    }
    const Plain &result = values.at(g.output);
    return {result.v.begin(), result.v.end()};
}

} // namespace

TEST(TfliteGraph, RunnerMatchesAPlainEvaluationOfTheModels)
{
    // The installed models, and the fuzz target's seed: a small model with every operator.
    for (const std::string &path :
         {kModelDir + "/selfie_segmentation_landscape.tflite",
          kModelDir + "/selfie_segmentation.tflite", std::string(QV_MODEL_SEED)}) {
        SCOPED_TRACE(path);
        std::string error;
        auto graph = readGraphFile(path, &error);
        ASSERT_TRUE(graph) << error << " (scripts/setup.sh installs the models)";
        // The graph as the file describes it: one picture in, one mask of the same size out.
        const std::vector<int> in = graph->tensors[graph->input].shape;
        ASSERT_EQ(in.size(), 4u);
        EXPECT_EQ(in[3], 3);
        EXPECT_EQ(graph->tensors[graph->output].shape, (std::vector<int>{1, in[1], in[2], 1}));

        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<float> input(size_t(in[1]) * in[2] * 3);
        for (float &v : input) {
            v = unit(random);
        }
        const std::vector<float> expected = reference(*graph, input);

        auto net = Interpreter::create(*graph, &error);
        ASSERT_TRUE(net) << error;
        // Twice: buffers shared between steps must not leak one run's values into the next.
        for (int run = 0; run < 2; ++run) {
            std::copy(input.begin(), input.end(), net->input());
            const float *got = net->run();
            double worst = 0;
            for (size_t i = 0; i < expected.size(); ++i) {
                worst = std::max(worst, std::abs(double(got[i]) - expected[i]));
            }
            EXPECT_LT(worst, 1e-3) << "run " << run;
        }
    }
}

namespace {

// Positions in a model's flat buffer, to bend chosen values of a good model in place. The model
// read is the installed one, so nothing here is checked.
class Flat
{
public:
    explicit Flat(const std::vector<uint8_t> &data)
        : m_data(data)
    { }

    template<typename T>
    T at(size_t position) const
    {
        T value{};
        std::memcpy(&value, m_data.data() + position, sizeof(T));
        return value;
    }
    size_t root() const { return at<uint32_t>(0); }
    // Where field `index` of the table at `table` is stored; 0 when the file leaves it out.
    size_t field(size_t table, int index) const
    {
        const size_t vtable = table - size_t(int64_t(at<int32_t>(table)));
        const size_t slot = 4 + 2 * size_t(index);
        if (slot + 2 > at<uint16_t>(vtable)) {
            return 0;
        }
        const auto offset = at<uint16_t>(vtable + slot);
        return offset == 0 ? 0 : table + offset;
    }
    size_t follow(size_t position) const
    {
        return position == 0 ? 0 : position + at<uint32_t>(position);
    }
    // Where each element of a vector field is stored.
    std::vector<size_t> elements(size_t table, int index, size_t size) const
    {
        std::vector<size_t> out;
        const size_t vector = follow(field(table, index));
        if (vector != 0) {
            for (size_t i = 0; i < at<uint32_t>(vector); ++i) {
                out.push_back(vector + 4 + size * i);
            }
        }
        return out;
    }
    std::vector<size_t> tables(size_t table, int index) const
    {
        std::vector<size_t> out;
        for (size_t element : elements(table, index, 4)) {
            out.push_back(follow(element));
        }
        return out;
    }

private:
    const std::vector<uint8_t> &m_data;
};

// The operators of a model as stored: builtin code, where its inputs, outputs and options are.
struct StoredOperator
{
    int32_t builtin = 0;
    std::vector<size_t> inputs; // positions of the input indexes
    size_t output = 0; // position of the output index
    size_t options = 0;
};

std::vector<StoredOperator> storedOperators(const Flat &flat)
{
    std::vector<int32_t> codes;
    for (size_t code : flat.tables(flat.root(), 1)) {
        const size_t deprecated = flat.field(code, 0);
        const size_t builtin = flat.field(code, 3);
        codes.push_back(std::max(deprecated ? int32_t(flat.at<int8_t>(deprecated)) : 0,
                                 builtin ? flat.at<int32_t>(builtin) : 0));
    }
    const size_t graph = flat.tables(flat.root(), 2).at(0);
    std::vector<StoredOperator> out;
    for (size_t op : flat.tables(graph, 3)) {
        StoredOperator stored;
        const size_t index = flat.field(op, 0);
        stored.builtin = codes.at(index ? flat.at<uint32_t>(index) : 0);
        stored.inputs = flat.elements(op, 1, 4);
        stored.output = flat.elements(op, 2, 4).at(0);
        stored.options = flat.follow(flat.field(op, 4));
        out.push_back(stored);
    }
    return out;
}

// Reads the model and runs it once on a grey picture: true when it ran, false (with why) when
// it was refused.
bool readAndRun(const std::vector<uint8_t> &model, std::string *error)
{
    auto graph = readGraph(model, error);
    if (!graph) {
        return false;
    }
    auto net = Interpreter::create(std::move(*graph), error);
    if (!net) {
        return false;
    }
    size_t n = 1;
    for (int d : net->inputShape()) {
        n *= size_t(d);
    }
    std::fill(net->input(), net->input() + n, 0.5f);
    net->run();
    return true;
}

template<typename T>
void put(std::vector<uint8_t> &data, size_t at, T value)
{
    std::memcpy(data.data() + at, &value, sizeof(T));
}

} // namespace

TEST(TfliteGraph, DamagedFilesAreRefused)
{
    const std::vector<uint8_t> model
        = fileBytes(kModelDir + "/selfie_segmentation_landscape.tflite");
    ASSERT_GT(model.size(), 1000u);
    std::string error;
    EXPECT_FALSE(readGraph({}, &error));
    EXPECT_FALSE(readGraph({'x', 'x', 'x', 'x', 'T', 'F', 'L', '2'}, &error));
    EXPECT_FALSE(readGraphFile(kModelDir + "/no-such-model.tflite", &error));
    EXPECT_FALSE(error.empty());
    // Cut short anywhere, or with offsets overwritten, the reader answers without reading
    // outside the data (the sanitizer build checks that).
    for (size_t cut : {size_t(12), size_t(64), size_t(4096), model.size() / 2, model.size() - 1}) {
        std::vector<uint8_t> shorter(model.begin(), model.begin() + std::ptrdiff_t(cut));
        EXPECT_FALSE(readGraph(shorter, &error)) << cut;
    }
    ASSERT_TRUE(readAndRun(model, &error)) << error;

    // Values of the operator and tensor tables bent in place, in the installed model and in the
    // small one (whose tables hold the dilations and a pooling step the installed one lacks):
    // each is refused with a reason before it runs.
    const std::vector<uint8_t> small = fileBytes(QV_MODEL_SEED);
    ASSERT_TRUE(readAndRun(small, &error)) << error;
    struct Bend
    {
        std::string what;
        const std::vector<uint8_t> *model;
        size_t at;
        int32_t value;
    };
    std::vector<Bend> bends;
    constexpr int32_t kPool = 1;
    constexpr int32_t kConv = 3;
    constexpr int32_t kDepthwise = 4;
    constexpr int32_t kDequantize = 6;
    // Strides, dilations and filter sizes of 0, below 0 and beyond any picture.
    const struct
    {
        const char *what;
        int32_t builtin;
        int field;
    } options[] = {{"conv stride", kConv, 1},
                   {"conv dilation", kConv, 4},
                   {"depth-wise stride", kDepthwise, 2},
                   {"depth-wise dilation", kDepthwise, 5},
                   {"pool stride", kPool, 1},
                   {"pool filter", kPool, 3}};
    for (const auto &o : options) {
        size_t at = 0;
        const std::vector<uint8_t> *in = nullptr;
        for (const std::vector<uint8_t> *m : {&model, &small}) {
            const Flat flat(*m);
            for (const StoredOperator &op : storedOperators(flat)) {
                if (at == 0 && op.builtin == o.builtin && op.options != 0) {
                    at = flat.field(op.options, o.field);
                    in = m;
                }
            }
        }
        ASSERT_NE(at, 0u) << o.what;
        for (int32_t value : {0, -2, 1 << 30}) {
            bends.push_back({std::string(o.what) + " " + std::to_string(value), in, at, value});
        }
    }
    const Flat flat(model);
    const std::vector<StoredOperator> ops = storedOperators(flat);
    const auto tensorAt = [&](int32_t index) {
        const size_t graph = flat.tables(flat.root(), 2).at(0);
        return flat.tables(graph, 0).at(size_t(index));
    };
    // Weights whose shape asks for more values than the file holds, dequantized for a
    // convolution and for a depth-wise one.
    for (int32_t reader : {kConv, kDepthwise}) {
        const auto op = std::find_if(ops.begin(), ops.end(),
                                     [&](const StoredOperator &o) { return o.builtin == reader; });
        ASSERT_NE(op, ops.end());
        const int32_t weights = flat.at<int32_t>(op->inputs.at(1));
        for (const StoredOperator &dequantize : ops) {
            if (dequantize.builtin == kDequantize
                && flat.at<int32_t>(dequantize.output) == weights) {
                const size_t dimension = flat.elements(tensorAt(weights), 0, 4).at(1);
                bends.push_back({"larger weights for " + std::to_string(reader), &model, dimension,
                                 flat.at<int32_t>(dimension) + 1});
            }
        }
    }
    ASSERT_EQ(bends.size(), std::size(options) * 3 + 2);
    // An operator that reads what no operator computes: the one before it writes another
    // tensor of the same shape instead.
    const auto graph = readGraph(model, &error);
    ASSERT_TRUE(graph);
    const auto shapeOf = [&](size_t indexAt) {
        return graph->tensors.at(size_t(flat.at<int32_t>(indexAt))).shape;
    };
    std::vector<const StoredOperator *> computing;
    for (const StoredOperator &op : ops) {
        if (op.builtin != kDequantize) {
            computing.push_back(&op);
        }
    }
    for (size_t k = 0; k + 1 < computing.size() && bends.size() == std::size(options) * 3 + 2;
         ++k) {
        const StoredOperator &writer = *computing[k];
        if (flat.at<int32_t>(computing[k + 1]->inputs.at(0)) != flat.at<int32_t>(writer.output)) {
            continue;
        }
        for (size_t later = k + 2; later + 1 < computing.size(); ++later) {
            if (shapeOf(computing[later]->output) == shapeOf(writer.output)) {
                bends.push_back({"an input no operator computes", &model, writer.output,
                                 flat.at<int32_t>(computing[later]->output)});
                break;
            }
        }
    }
    ASSERT_EQ(bends.size(), std::size(options) * 3 + 3);
    // An input computed only later, one that is not there, and an optional input named other
    // than by -1.
    const StoredOperator &late = *computing.at(computing.size() / 2);
    bends.push_back({"an input computed later", &model, late.inputs.at(0),
                     flat.at<int32_t>(computing.back()->output)});
    bends.push_back({"a missing input", &model, late.inputs.at(0), int32_t(1) << 20});
    const auto biased = std::find_if(ops.begin(), ops.end(), [](const StoredOperator &o) {
        return o.builtin == kConv && o.inputs.size() == 3;
    });
    ASSERT_NE(biased, ops.end());
    bends.push_back({"a bias of index -2", &model, biased->inputs.at(2), -2});
    for (const Bend &bend : bends) {
        SCOPED_TRACE(bend.what);
        std::vector<uint8_t> bent = *bend.model;
        put(bent, bend.at, bend.value);
        error.clear();
        EXPECT_FALSE(readAndRun(bent, &error));
        EXPECT_FALSE(error.empty());
    }

    // Random bytes anywhere, the tables included: refused or run, never outside the data.
    std::mt19937 random(11);
    for (int i = 0; i < 60; ++i) {
        std::vector<uint8_t> bent = model;
        const size_t at = random() % (model.size() - 1);
        bent[at] = uint8_t(random());
        bent[at + 1] = 0xFF;
        readAndRun(bent, &error);
    }
}

// A file far larger than a model is refused by its size before any of it is read (a 3 GiB file
// was read whole, byte by byte), and a graph within every bound of size that asks for far more
// work or memory than a picture model is refused when it is prepared, before it runs (a 63x63
// convolution over a 1024x1024 picture took minutes a frame).
TEST(TfliteGraph, TooLargeFilesTooMuchWorkAndMemoryAreRefusedBeforeTheyAreReadOrRun)
{
    const std::filesystem::path folder
        = QString(qvtest::testHome() + QStringLiteral("/models")).toStdString();
    std::filesystem::create_directories(folder);
    struct Size
    {
        uint64_t bytes;
        const char *refusal;
    };
    // Sparse files: nothing is written.
    for (const Size &size :
         {Size{uint64_t(3) << 30, "larger than"}, Size{kMaxModelBytes + 1, "larger than"},
          Size{kMaxModelBytes, "not a TFLite model"}}) {
        SCOPED_TRACE(size.bytes);
        const std::filesystem::path file = folder / "model.tflite";
        std::ofstream(file).close();
        std::filesystem::resize_file(file, size.bytes);
        std::string error;
        EXPECT_FALSE(readGraphFile(file.string(), &error));
        EXPECT_NE(error.find(size.refusal), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(readGraph(std::vector<uint8_t>(kMaxModelBytes + 1, 0), &error));
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;

    // The fuzz target's heavy seed: a 7x7 convolution over a 1024x1024 picture in 3.4 KB.
    auto heavy = readGraphFile(QV_MODEL_HEAVY, &error);
    ASSERT_TRUE(heavy) << error;
    // A 63x63 convolution into 32 channels over a 1024x1024 picture, 4 * 10^11 multiply-adds.
    Graph wide;
    wide.tensors.push_back({"input", {1, 1024, 1024, 3}, {}, {}});
    wide.tensors.push_back(
        {"weights", {32, 63, 63, 3}, std::vector<float>(32 * 63 * 63 * 3, 0.01f), {}});
    wide.tensors.push_back({"output", {1, 1024, 1024, 32}, {}, {}});
    Operator conv;
    conv.kind = OpKind::conv2d;
    conv.inputs = {0, 1};
    conv.outputs = {2};
    wide.operators.push_back(conv);
    wide.input = 0;
    wide.output = 2;
    for (Graph *graph : {&*heavy, &wide}) {
        error.clear();
        EXPECT_FALSE(Interpreter::create(*graph, &error));
        EXPECT_NE(error.find("more work per picture"), std::string::npos) << error;
    }

    // The fuzz target's roomy seed: 752 bytes, a 1x1 convolution into a one-channel mask of a
    // 4096x4096 picture, within the work bound, whose run took 1.3 GB (the mask written eight
    // channels wide, beside its picture's buffers). Refused when prepared, as a mask model too.
    auto roomy = readGraphFile(QV_MODEL_ROOMY, &error);
    ASSERT_TRUE(roomy) << error;
    error.clear();
    EXPECT_FALSE(Interpreter::create(*roomy, &error));
    EXPECT_NE(error.find("more memory"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(readMaskModel(QV_MODEL_ROOMY, &error));
    EXPECT_NE(error.find("more memory"), std::string::npos) << error;
}
