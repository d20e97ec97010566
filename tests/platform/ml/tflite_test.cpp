// The TFLite reader and runner against the camera's person model: the runner's answer equals a
// plain, slow evaluation of the same graph written here from the operators' definitions (file
// layouts, double sums, no folding or buffer sharing), and damaged files are refused.

#include "platform/ml/tflitegraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
            const std::vector<float> &b = g.tensors[op.inputs[2]].constant;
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
    for (const char *name :
         {"selfie_segmentation_landscape.tflite", "selfie_segmentation.tflite"}) {
        SCOPED_TRACE(name);
        std::string error;
        auto graph = readGraphFile(kModelDir + "/" + name, &error);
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
    std::mt19937 random(11);
    for (int i = 0; i < 60; ++i) {
        std::vector<uint8_t> bent = model;
        const size_t at = random() % 4096;
        bent[at] = uint8_t(random());
        bent[at + 1] = 0xFF;
        if (auto graph = readGraph(bent, &error)) {
            Interpreter::create(std::move(*graph), &error);
        }
    }
}
