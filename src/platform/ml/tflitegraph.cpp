/*
 * Turns the bytes of a TFLite model into a graph of float tensors and operators, prepares that
 * graph for repeated runs, and computes its output on the processor. The path is readGraphFile to
 * readGraph, then Interpreter::create, whose prepare step checks the graph, folds activations,
 * rearranges weights for the vector kernels and plans shared buffers. After that, run walks the
 * prepared steps in order and checks no shapes again. A caller writes the picture through input()
 * before each run, since later steps may reuse that memory.
 */
#include "platform/ml/tflitegraph.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

namespace qv::ml {

// A picture tensor's height, width and channels (batch 1).
struct Dims
{
    int h = 1;
    int w = 1;
    int c = 1;
};

namespace {

// ---- Flat buffer access, every offset checked

class FlatReader
{
public:
    // Keeps a reference, not a copy: the bytes must outlive the reader.
    explicit FlatReader(const std::vector<uint8_t> &data)
        : m_data(data)
    { }

    // Turns false at the first impossible position and stays false, so a caller can make many
    // reads and ask once before accepting the result.
    bool ok() const { return m_ok; }
    size_t size() const { return m_data.size(); }

    // Gives a zero value and clears the flag when the read would pass the end. Comparing the bytes
    // left, not a sum, keeps a huge position from wrapping: of 10 bytes, a 4-byte read is taken at
    // 6 and refused at 7.
    template<typename T>
    T read(size_t at)
    {
        if (at > m_data.size() || m_data.size() - at < sizeof(T)) {
            m_ok = false;
            return T{};
        }
        T value;
        std::memcpy(&value, m_data.data() + at, sizeof(T));
        return value;
    }

    // The position of field `index` of the table at `table`, or 0 when the field is absent.
    size_t field(size_t table, int index)
    {
        // Position 0 means absent throughout the reader, so lookups can be chained: a missing
        // table has missing fields, which is no error.
        if (table == 0) {
            return 0;
        }
        // A table starts with the signed distance back to its vtable, the list of where its fields
        // lie. It may be negative, hence the 64-bit subtraction.
        const auto back = int64_t(read<int32_t>(table));
        const int64_t vtable = int64_t(table) - back;
        if (vtable < 0 || size_t(vtable) >= m_data.size()) {
            m_ok = false;
            return 0;
        }
        const auto vsize = read<uint16_t>(size_t(vtable));
        // Two 16-bit sizes come first, then the offsets. Field 3 has slot 4 + 2 * 3 = 10; if that
        // holds 8, the field of a table at 100 lies at 108.
        const size_t slot = 4 + 2 * size_t(index);
        // A vtable that ends before the slot means a field left out, not damage.
        if (slot + 2 > vsize) {
            return 0;
        }
        const auto offset = read<uint16_t>(size_t(vtable) + slot);
        return offset == 0 ? 0 : table + offset;
    }

    // Follows the offset stored at `at` (a table, vector or string).
    size_t deref(size_t at)
    {
        if (at == 0) {
            return 0;
        }
        const auto offset = read<uint32_t>(at);
        // The flag is tested first, because after a failed read the subtraction could wrap. The
        // offset counts from its own position and must stay within the bytes left from there.
        if (!m_ok || offset == 0 || offset >= m_data.size() - at) {
            m_ok = false;
            return 0;
        }
        return at + offset;
    }

    size_t table(size_t parent, int index) { return deref(field(parent, index)); }

    // A vector field: the position of its first element and its length (0, 0 when absent).
    std::pair<size_t, size_t> vector(size_t parent, int index, size_t elementSize)
    {
        const size_t at = deref(field(parent, index));
        if (at == 0) {
            return {0, 0};
        }
        const size_t count = read<uint32_t>(at);
        // Dividing the room left avoids an overflowing product: with 100 bytes and the length
        // stored at 60, 36 bytes follow it, enough for 9 elements of 4 bytes.
        if (!m_ok || count > (m_data.size() - at - 4) / elementSize) {
            m_ok = false;
            return {0, 0};
        }
        return {at + 4, count};
    }

    // Each offset counts from its own slot, so entry i is followed from first + 4 * i. A bad entry
    // ends the list with a 0 in it; ok() tells.
    std::vector<size_t> tables(size_t parent, int index)
    {
        const auto [first, count] = vector(parent, index, 4);
        std::vector<size_t> out;
        for (size_t i = 0; i < count && m_ok; ++i) {
            out.push_back(deref(first + 4 * i));
        }
        return out;
    }

    std::vector<int32_t> ints(size_t parent, int index)
    {
        const auto [first, count] = vector(parent, index, 4);
        std::vector<int32_t> out;
        for (size_t i = 0; i < count; ++i) {
            out.push_back(read<int32_t>(first + 4 * i));
        }
        return out;
    }

    std::string string(size_t parent, int index)
    {
        const auto [first, count] = vector(parent, index, 1);
        return first == 0
            ? std::string()
            : std::string(reinterpret_cast<const char *>(m_data.data() + first), count);
    }

    // An omitted field has the schema's default, which the caller must pass as the fallback; a
    // wrong one would change the model's meaning without an error.
    template<typename T>
    T scalar(size_t table, int index, T fallback)
    {
        const size_t at = field(table, index);
        return at == 0 ? fallback : read<T>(at);
    }

    // Not checked here: the position must come from vector(), which has checked its range.
    const uint8_t *bytes(size_t at) const { return m_data.data() + at; }

private:
    const std::vector<uint8_t> &m_data;
    bool m_ok = true;
};

// Builtin operator codes and tensor types of the TFLite schema.
enum Builtin : int32_t {
    kAdd = 0,
    kAveragePool2d = 1,
    kConv2d = 3,
    kDepthwiseConv2d = 4,
    kDequantize = 6,
    kLogistic = 14,
    kMul = 18,
    kRelu = 19,
    kRelu6 = 21,
    kResizeBilinear = 23,
    kCustom = 32,
    kMean = 40,
    kHardSwish = 117,
};
enum TensorType : int8_t { kFloat32 = 0, kFloat16 = 1, kInt32 = 2 };

// Far above anything a picture model needs; a damaged shape must not become a huge allocation.
// Strides, dilations and filter extents are held to the same bound as a side, so no position a
// kernel computes leaves int.
constexpr int32_t kMaxDimension = 1 << 16;
// Tested as each side is multiplied in. The product so far is at most 2^26 and a side at most
// 2^16, so the next product cannot overflow 64 bits before it is refused.
constexpr size_t kMaxElements = size_t(1) << 26;
// All a prepared graph holds and runs with, in floats: the buffers of its computed tensors, the
// rows a convolution writes before they are packed, and the steps' weights. The person model
// needs about a twelfth of it (1.4 million); a graph within the work bound could otherwise ask
// for a gigabyte a picture.
constexpr size_t kMaxRunElements = size_t(1) << 24;

// Rebuilds the bits of a 16-bit float as a 32-bit one. The exponent's bias goes from 15 to 127,
// hence the 112 added: 0x3C00 has exponent 15, which becomes 127, the value 1.0.
float halfToFloat(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    const uint32_t exponent = (h >> 10) & 0x1F;
    uint32_t mantissa = h & 0x3FF;
    uint32_t bits = 0;
    // Infinity and NaN have an exponent of all ones in both formats; the kept mantissa tells them
    // apart.
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000 | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa != 0) {
        // A subnormal half is a normal 32-bit float, so its leading bit is shifted up to bit 10
        // and the exponent lowered by one for each shift. Mantissa 0x200 needs one shift: exponent
        // 112, which is 2^-15.
        int shift = 0;
        while ((mantissa & 0x400) == 0) {
            mantissa <<= 1;
            ++shift;
        }
        bits = sign | (uint32_t(113 - shift) << 23) | ((mantissa & 0x3FF) << 13);
    } else {
        bits = sign;
    }
    float out = 0;
    std::memcpy(&out, &bits, 4);
    return out;
}

Activation fusedActivation(int8_t code)
{
    switch (code) {
    case 1:
        return Activation::relu;
    case 3:
        return Activation::relu6;
    default:
        return Activation::none;
    }
}

// An empty shape counts as 1, a zero or negative side as 0. The shape must already have passed the
// limits of readGraph or checkGraph.
size_t elements(const std::vector<int> &shape)
{
    size_t n = 1;
    for (int d : shape) {
        n *= size_t(std::max(d, 0));
    }
    return n;
}

// Returns false so that a check can record its reason and leave in one statement.
bool fail(std::string *error, const std::string &message)
{
    if (error) {
        *error = message;
    }
    return false;
}

std::string tooLarge(uint64_t bytes)
{
    return "a model of " + std::to_string(bytes) + " bytes, larger than a picture model ("
        + std::to_string(kMaxModelBytes) + " at most)";
}

} // namespace

// Output size and leading padding of a sliding window along one side. The trailing padding is not
// returned, because the kernels skip positions outside the picture by themselves.
Window convWindow(int in, int filter, int stride, int dilation, bool same)
{
    // No window for sizes outside the bounds (an output of 0 never matches a tensor); within
    // them nothing here leaves int.
    const auto bounded = [](int v) { return v >= 1 && v <= kMaxDimension; };
    if (!bounded(in) || !bounded(filter) || !bounded(stride) || !bounded(dilation)) {
        return {};
    }
    const int64_t effective = int64_t(filter - 1) * dilation + 1;
    if (effective > kMaxDimension) {
        return {};
    }
    Window w;
    if (same) {
        // Rounded up: 224 pixels, filter 3 and stride 2 give 112, with 111 * 2 + 3 - 224 = 1 pixel
        // of padding. Half of that rounds to 0 before the picture, so the odd pixel falls after
        // it.
        w.out = (in + stride - 1) / stride;
        const int64_t total = std::max(int64_t(w.out - 1) * stride + effective - in, int64_t(0));
        w.padBefore = int(total / 2);
    } else {
        // Counts windows that fit whole: 5 pixels, filter 3 and stride 2 give (5 - 3 + 2) / 2 = 2.
        // A filter wider than the picture gives 0.
        w.out = int(std::max(int64_t(in) - effective + stride, int64_t(0)) / stride);
    }
    return w;
}

// Reads operator codes and buffers first, then tensors with their constants, then the operators,
// whose indices are checked against those lists. Operator order, strides and weight shapes are not
// judged here; Interpreter::prepare does that.
std::optional<Graph> readGraph(const std::vector<uint8_t> &data, std::string *error)
{
    if (data.size() > kMaxModelBytes) {
        fail(error, tooLarge(data.size()));
        return std::nullopt;
    }
    if (data.size() < 8 || std::memcmp(data.data() + 4, "TFL3", 4) != 0) {
        fail(error, "not a TFLite model");
        return std::nullopt;
    }
    FlatReader r(data);
    const size_t root = r.read<uint32_t>(0);
    if (root < 8 || root >= data.size()) {
        fail(error, "damaged model");
        return std::nullopt;
    }
    struct Code
    {
        int32_t builtin = 0;
        std::string custom;
    };
    std::vector<Code> codes;
    for (size_t oc : r.tables(root, 1)) {
        Code code;
        const auto deprecated = int32_t(r.scalar<uint8_t>(oc, 0, 0));
        // The code has an older one-byte field and a newer 32-bit one. Taking the larger reads
        // both kinds of file, since a missing field counts as 0.
        code.builtin = std::max(deprecated, r.scalar<int32_t>(oc, 3, 0));
        code.custom = r.string(oc, 1);
        codes.push_back(code);
    }
    const std::vector<size_t> buffers = r.tables(root, 4);
    const std::vector<size_t> subgraphs = r.tables(root, 2);
    if (!r.ok() || subgraphs.size() != 1) {
        fail(error, r.ok() ? "the model does not hold exactly one graph" : "damaged model");
        return std::nullopt;
    }
    const size_t sg = subgraphs[0];
    Graph graph;
    const std::vector<size_t> tensors = r.tables(sg, 0);
    std::vector<int8_t> types;
    std::vector<std::vector<uint8_t>> raw;
    for (size_t t : tensors) {
        Tensor tensor;
        size_t count = 1;
        for (int32_t d : r.ints(t, 0)) {
            if (d < 0 || d > kMaxDimension || (count *= size_t(d)) > kMaxElements) {
                fail(error, "a tensor of an impossible size");
                return std::nullopt;
            }
            tensor.shape.push_back(d);
        }
        tensor.name = r.string(t, 3);
        const auto type = r.scalar<int8_t>(t, 1, kFloat32);
        const auto buffer = r.scalar<uint32_t>(t, 2, 0);
        std::vector<uint8_t> bytes;
        // Index 0, like a buffer without bytes, means no stored data: the tensor is filled at run
        // time or by a dequantization below.
        if (buffer != 0) {
            if (buffer >= buffers.size()) {
                fail(error, "a tensor names a missing buffer");
                return std::nullopt;
            }
            const auto [first, count] = r.vector(buffers[buffer], 0, 1);
            if (first != 0) {
                bytes.assign(r.bytes(first), r.bytes(first) + count);
            }
        }
        if (!bytes.empty()) {
            const size_t n = elements(tensor.shape);
            // The bytes must fill the shape exactly: a [2, 3] tensor needs 24 bytes as 32-bit
            // values and 12 as 16-bit floats.
            const size_t width = type == kFloat16 ? 2 : 4;
            if ((type != kFloat32 && type != kFloat16 && type != kInt32)
                || bytes.size() != n * width) {
                fail(error,
                     "tensor \"" + tensor.name + "\" has data of an unexpected type or size");
                return std::nullopt;
            }
            for (size_t i = 0; i < n; ++i) {
                if (type == kFloat16) {
                    uint16_t h = 0;
                    std::memcpy(&h, bytes.data() + 2 * i, 2);
                    tensor.constant.push_back(halfToFloat(h));
                } else if (type == kFloat32) {
                    float f = 0;
                    std::memcpy(&f, bytes.data() + 4 * i, 4);
                    tensor.constant.push_back(f);
                } else {
                    int32_t v = 0;
                    std::memcpy(&v, bytes.data() + 4 * i, 4);
                    // Integers get a list of their own, from which prepare reads the axes of a
                    // mean.
                    tensor.constantInts.push_back(v);
                }
            }
        } else if (type != kFloat32) {
            fail(error, "tensor \"" + tensor.name + "\" is computed in a type other than float");
            return std::nullopt;
        }
        graph.tensors.push_back(std::move(tensor));
    }
    const auto ins = r.ints(sg, 1);
    const auto outs = r.ints(sg, 2);
    if (!r.ok() || ins.size() != 1 || outs.size() != 1) {
        fail(error, r.ok() ? "the graph needs one input and one output" : "damaged model");
        return std::nullopt;
    }
    graph.input = ins[0];
    graph.output = outs[0];
    const auto validTensor
        = [&](int index) { return index >= 0 && size_t(index) < graph.tensors.size(); };
    if (!validTensor(graph.input) || !validTensor(graph.output)) {
        fail(error, "the graph's input or output is missing");
        return std::nullopt;
    }
    for (size_t op : r.tables(sg, 3)) {
        const auto codeIndex = r.scalar<uint32_t>(op, 0, 0);
        if (codeIndex >= codes.size()) {
            fail(error, "an operator names a missing operator code");
            return std::nullopt;
        }
        const Code &code = codes[codeIndex];
        Operator o;
        o.inputs = r.ints(op, 1);
        o.outputs = r.ints(op, 2);
        for (int index : o.inputs) {
            // -1 is an optional input left out.
            if (index != -1 && !validTensor(index)) {
                fail(error, "an operator names a missing tensor");
                return std::nullopt;
            }
        }
        // Later code uses the first input and the single output without asking, so neither may be
        // the -1 of an optional input.
        if (o.outputs.size() != 1 || !validTensor(o.outputs[0]) || o.inputs.empty()
            || !validTensor(o.inputs[0])) {
            fail(error, "an operator without one input and one output");
            return std::nullopt;
        }
        // Missing options give position 0, for which scalar() returns the fallbacks below, such as
        // stride 1.
        const size_t options = r.table(op, 4);
        switch (code.builtin) {
        case kDequantize: {
            // Weights kept as 16-bit floats: converted once here.
            Tensor &from = graph.tensors[o.inputs[0]];
            Tensor &to = graph.tensors[o.outputs[0]];
            if (from.constant.empty()) {
                fail(error, "dequantization of a computed tensor is not supported");
                return std::nullopt;
            }
            // The shape the weights are read by must be the shape of the values there are.
            if (elements(to.shape) != from.constant.size()) {
                fail(error, "tensor \"" + to.name + "\" has a shape other than its values'");
                return std::nullopt;
            }
            // The result becomes a constant like any other, and continue keeps the operator out of
            // the graph, so nothing is left to convert at run time.
            to.constant = from.constant;
            continue;
        }
        case kConv2d:
            o.kind = OpKind::conv2d;
            o.paddingSame = r.scalar<int8_t>(options, 0, 0) == 0;
            o.strideW = r.scalar<int32_t>(options, 1, 1);
            o.strideH = r.scalar<int32_t>(options, 2, 1);
            o.activation = fusedActivation(r.scalar<int8_t>(options, 3, 0));
            o.dilationW = r.scalar<int32_t>(options, 4, 1);
            o.dilationH = r.scalar<int32_t>(options, 5, 1);
            break;
        case kDepthwiseConv2d:
            o.kind = OpKind::depthwiseConv2d;
            o.paddingSame = r.scalar<int8_t>(options, 0, 0) == 0;
            o.strideW = r.scalar<int32_t>(options, 1, 1);
            o.strideH = r.scalar<int32_t>(options, 2, 1);
            // Field 3 is passed over, so the activation and the dilations sit one index further
            // than in a plain convolution.
            o.activation = fusedActivation(r.scalar<int8_t>(options, 4, 0));
            o.dilationW = r.scalar<int32_t>(options, 5, 1);
            o.dilationH = r.scalar<int32_t>(options, 6, 1);
            break;
        case kAveragePool2d:
            o.kind = OpKind::averagePool2d;
            o.paddingSame = r.scalar<int8_t>(options, 0, 0) == 0;
            o.strideW = r.scalar<int32_t>(options, 1, 1);
            o.strideH = r.scalar<int32_t>(options, 2, 1);
            o.filterW = r.scalar<int32_t>(options, 3, 1);
            o.filterH = r.scalar<int32_t>(options, 4, 1);
            o.activation = fusedActivation(r.scalar<int8_t>(options, 5, 0));
            break;
        case kMean:
            o.kind = OpKind::mean;
            break;
        case kAdd:
            o.kind = OpKind::add;
            o.activation = fusedActivation(r.scalar<int8_t>(options, 0, 0));
            break;
        case kMul:
            o.kind = OpKind::mul;
            o.activation = fusedActivation(r.scalar<int8_t>(options, 0, 0));
            break;
        case kRelu:
            o.kind = OpKind::relu;
            break;
        case kRelu6:
            o.kind = OpKind::relu6;
            break;
        case kHardSwish:
            o.kind = OpKind::hardSwish;
            break;
        case kLogistic:
            o.kind = OpKind::logistic;
            break;
        case kResizeBilinear:
            o.kind = OpKind::resizeBilinear;
            o.alignCorners = r.scalar<uint8_t>(options, 2, 0) != 0;
            o.halfPixelCenters = r.scalar<uint8_t>(options, 3, 0) != 0;
            break;
        case kCustom: {
            if (code.custom != "Convolution2DTransposeBias") {
                fail(error, "unsupported custom operator " + code.custom);
                return std::nullopt;
            }
            // Its options are a plain struct of three 32-bit integers: padding (1 same,
            // 2 valid), stride across, stride down.
            o.kind = OpKind::transposeConv2d;
            const auto [first, count] = r.vector(op, 5, 1);
            // An absent field has length 0 and is refused here too, so position 0 is never read as
            // options.
            if (count < 12) {
                fail(error, "transposed convolution without its options");
                return std::nullopt;
            }
            o.paddingSame = r.read<int32_t>(first) != 2;
            o.strideW = r.read<int32_t>(first + 4);
            o.strideH = r.read<int32_t>(first + 8);
            break;
        }
        default:
            fail(error, "unsupported operator " + std::to_string(code.builtin));
            return std::nullopt;
        }
        // Leaves the loop over the operators; the test after it reports the damage.
        if (!r.ok()) {
            break;
        }
        graph.operators.push_back(std::move(o));
    }
    if (!r.ok()) {
        fail(error, "damaged model");
        return std::nullopt;
    }
    return graph;
}

std::optional<Graph> readGraphFile(const std::string &path, std::string *error)
{
    // Opened at its end, so that the position tells the size before a byte is read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? std::streamoff(in.tellg()) : std::streamoff(-1);
    if (size < 0) {
        fail(error, "cannot open " + path);
        return std::nullopt;
    }
    // By its size first: a file far larger than a model is not read at all.
    if (uint64_t(size) > kMaxModelBytes) {
        fail(error, tooLarge(uint64_t(size)));
        return std::nullopt;
    }
    std::vector<uint8_t> data(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(data.data()), size);
    // Fewer bytes than measured, as when the file shrinks meanwhile, are refused and not parsed
    // half filled.
    if (in.gcount() != size) {
        fail(error, "cannot read " + path);
        return std::nullopt;
    }
    return readGraph(data, error);
}

// ---- Kernels

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// Marked kernels are built twice, for processors of the x86-64-v3 level (AVX2, fused multiply-add)
// and for the default target, and the build that suits the processor is chosen when the program is
// loaded.
#define QV_ML_KERNEL __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define QV_ML_KERNEL
#endif

using v8 = float __attribute__((vector_size(32)));
// Eight floats anywhere in memory. The kernels read and write through references to it, so no
// call passes a vector by value (whose register convention differs between the clones).
// (A typedef: clang takes the smaller alignment only in this form.)
typedef float v8u __attribute__((vector_size(32), aligned(alignof(float)), may_alias));

// Touches p to p + 7, which is why the convolutions that use it need channel counts padded to a
// multiple of 8.
inline const v8u &load8(const float *p)
{
    return *reinterpret_cast<const v8u *>(p);
}

inline v8u &out8(float *p)
{
    return *reinterpret_cast<v8u *>(p);
}

// One value at a time, for pooling, which finishes its output pixel by pixel. activateAll has the
// same formulas for whole buffers, so a change to one belongs in both.
inline float activate(float x, Activation a)
{
    switch (a) {
    case Activation::none:
        return x;
    case Activation::relu:
        return std::max(x, 0.0f);
    case Activation::relu6:
        return std::clamp(x, 0.0f, 6.0f);
    case Activation::hardSwish:
        // Zero up to -3 and x itself from 3 on; between them 1 gives 1 * 4 / 6, about 0.67.
        return x * std::clamp(x + 3.0f, 0.0f, 6.0f) * (1.0f / 6.0f);
    case Activation::logistic:
        return 1.0f / (1.0f + std::exp(-x));
    }
    return x;
}

QV_ML_KERNEL void activateAll(float *p, size_t n, Activation a)
{
    switch (a) {
    case Activation::none:
        return;
    case Activation::relu:
        for (size_t i = 0; i < n; ++i) {
            p[i] = p[i] > 0.0f ? p[i] : 0.0f;
        }
        return;
    case Activation::relu6:
        for (size_t i = 0; i < n; ++i) {
            p[i] = std::min(std::max(p[i], 0.0f), 6.0f);
        }
        return;
    case Activation::hardSwish:
        for (size_t i = 0; i < n; ++i) {
            p[i] = p[i] * std::min(std::max(p[i] + 3.0f, 0.0f), 6.0f) * (1.0f / 6.0f);
        }
        return;
    case Activation::logistic:
        for (size_t i = 0; i < n; ++i) {
            p[i] = 1.0f / (1.0f + std::exp(-p[i]));
        }
        return;
    }
}

Dims dimsOf(const std::vector<int> &shape)
{
    // [N, H, W, C] with N = 1; shorter shapes are read from the right.
    Dims d;
    const size_t n = shape.size();
    if (n >= 1) {
        d.c = shape[n - 1];
    }
    if (n >= 2) {
        d.w = shape[n - 2];
    }
    if (n >= 3) {
        d.h = shape[n - 3];
    }
    return d;
}

// A 1x1, stride-1 convolution: a matrix product of pixels by weights [in][out]. Four pixels
// and eight output channels at a time stay in registers. `out` channels divisible by 8.
QV_ML_KERNEL void pointwise(const float *in, int pixels, int ic, const float *w, const float *bias,
                            int oc, float *out)
{
    // The bias is loaded in eights too and must be padded like the weights. Input and output must
    // not overlap, because a pixel's inputs are read again for each group of eight output
    // channels.
    int p = 0;
    // Ten pixels take two rounds here and two single passes below.
    for (; p + 4 <= pixels; p += 4) {
        const float *i0 = in + size_t(p) * ic;
        const float *i1 = i0 + ic;
        const float *i2 = i1 + ic;
        const float *i3 = i2 + ic;
        float *o = out + size_t(p) * oc;
        for (int ob = 0; ob < oc; ob += 8) {
            const v8 b = load8(bias + ob);
            v8 a0 = b;
            v8 a1 = b;
            v8 a2 = b;
            v8 a3 = b;
            const float *wp = w + ob;
            // Row k of the weights holds what input channel k adds to each output channel, so one
            // load feeds eight outputs, and four pixels share it.
            for (int k = 0; k < ic; ++k) {
                const v8 wv = load8(wp + size_t(k) * oc);
                a0 += i0[k] * wv;
                a1 += i1[k] * wv;
                a2 += i2[k] * wv;
                a3 += i3[k] * wv;
            }
            out8(o + ob) = a0;
            out8(o + oc + ob) = a1;
            out8(o + 2 * oc + ob) = a2;
            out8(o + 3 * oc + ob) = a3;
        }
    }
    for (; p < pixels; ++p) {
        const float *i0 = in + size_t(p) * ic;
        float *o = out + size_t(p) * oc;
        for (int ob = 0; ob < oc; ob += 8) {
            v8 a0 = load8(bias + ob);
            for (int k = 0; k < ic; ++k) {
                a0 += i0[k] * load8(w + size_t(k) * oc + ob);
            }
            out8(o + ob) = a0;
        }
    }
}

// Any convolution; weights [kh][kw][in][out], `out` channels divisible by 8.
QV_ML_KERNEL void convGeneral(const float *in, Dims id, const float *w, const float *bias, Dims od,
                              int kh, int kw, int sh, int sw, int dh, int dw, int padT, int padL,
                              float *out)
{
    const int ic = id.c;
    const int oc = od.c;
    for (int oy = 0; oy < od.h; ++oy) {
        for (int ox = 0; ox < od.w; ++ox) {
            float *o = out + (size_t(oy) * od.w + ox) * oc;
            for (int ob = 0; ob < oc; ob += 8) {
                v8 acc = load8(bias + ob);
                for (int ky = 0; ky < kh; ++ky) {
                    // Positions outside the picture are skipped, which equals padding with zeros:
                    // with padT 1, the first output row asks for input row -1 at ky 0.
                    const int iy = oy * sh - padT + ky * dh;
                    if (iy < 0 || iy >= id.h) {
                        continue;
                    }
                    for (int kx = 0; kx < kw; ++kx) {
                        const int ix = ox * sw - padL + kx * dw;
                        if (ix < 0 || ix >= id.w) {
                            continue;
                        }
                        const float *ip = in + (size_t(iy) * id.w + ix) * ic;
                        // Before this filter position lie ky * kw + kx blocks of ic * oc weights;
                        // ob picks the group of eight outputs.
                        const float *wp = w + (size_t(ky * kw + kx) * ic) * oc + ob;
                        for (int k = 0; k < ic; ++k) {
                            acc += ip[k] * load8(wp + size_t(k) * oc);
                        }
                    }
                }
                out8(o + ob) = acc;
            }
        }
    }
}

// Depth-wise convolution with one filter per channel; weights [kh][kw][c].
QV_ML_KERNEL void depthwise(const float *in, Dims id, const float *w, const float *bias, Dims od,
                            int kh, int kw, int sh, int sw, int dh, int dw, int padT, int padL,
                            float *out)
{
    const int c = od.c;
    for (int oy = 0; oy < od.h; ++oy) {
        for (int ox = 0; ox < od.w; ++ox) {
            float *o = out + (size_t(oy) * od.w + ox) * c;
            // The output pixel starts as the bias and is added to in place, so it must not share
            // memory with the input; prepare's buffer plan sees to that.
            std::memcpy(o, bias, sizeof(float) * size_t(c));
            for (int ky = 0; ky < kh; ++ky) {
                const int iy = oy * sh - padT + ky * dh;
                if (iy < 0 || iy >= id.h) {
                    continue;
                }
                for (int kx = 0; kx < kw; ++kx) {
                    const int ix = ox * sw - padL + kx * dw;
                    if (ix < 0 || ix >= id.w) {
                        continue;
                    }
                    const float *ip = in + (size_t(iy) * id.w + ix) * c;
                    const float *wp = w + size_t(ky * kw + kx) * c;
                    for (int k = 0; k < c; ++k) {
                        o[k] += ip[k] * wp[k];
                    }
                }
            }
        }
    }
}

QV_ML_KERNEL void addOrMul(const float *a, const float *b, float *out, size_t n, bool mul)
{
    if (mul) {
        for (size_t i = 0; i < n; ++i) {
            out[i] = a[i] * b[i];
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            out[i] = a[i] + b[i];
        }
    }
}

// a [pixels][c] with b [c] repeated for every pixel.
QV_ML_KERNEL void addOrMulChannels(const float *a, const float *b, float *out, size_t pixels, int c,
                                   bool mul)
{
    // The picture must be a and the short operand b. Order does not matter to a sum or product, so
    // run may swap them.
    for (size_t p = 0; p < pixels; ++p) {
        const float *ap = a + p * size_t(c);
        float *op = out + p * size_t(c);
        if (mul) {
            for (int k = 0; k < c; ++k) {
                op[k] = ap[k] * b[k];
            }
        } else {
            for (int k = 0; k < c; ++k) {
                op[k] = ap[k] + b[k];
            }
        }
    }
}

} // namespace

// ---- Interpreter

namespace {

// The elements of a shape within the bounds, or none.
std::optional<size_t> boundedElements(const std::vector<int> &shape)
{
    size_t n = 1;
    for (int d : shape) {
        // The side is tested before it is multiplied in, so a negative one never becomes a huge
        // size_t.
        if (d < 0 || d > kMaxDimension || (n *= size_t(d)) > kMaxElements) {
            return std::nullopt;
        }
    }
    return n;
}

// What the runner takes for granted of a graph, whoever made it: shapes within the bounds and
// constants as large as their shapes; operators that name existing tensors and read only the
// input, constants and what an earlier operator computed, each computed tensor written once;
// window sizes a step can use.
bool checkGraph(const Graph &graph, std::string *error)
{
    const std::vector<Tensor> &tensors = graph.tensors;
    for (const Tensor &t : tensors) {
        const std::optional<size_t> n = boundedElements(t.shape);
        if (!n) {
            return fail(error, "tensor \"" + t.name + "\" has an impossible size");
        }
        // An empty list means no constant. A tensor may hold floats or integers but not both, and
        // must fill its shape, by which the kernels read.
        if ((!t.constant.empty() && t.constant.size() != *n)
            || (!t.constantInts.empty() && t.constantInts.size() != *n)
            || (!t.constant.empty() && !t.constantInts.empty())) {
            return fail(error, "tensor \"" + t.name + "\" has a shape other than its values'");
        }
    }
    const auto valid = [&](int t) { return t >= 0 && size_t(t) < tensors.size(); };
    if (!valid(graph.input) || !valid(graph.output)) {
        return fail(error, "the graph's input or output is missing");
    }
    const auto isConstant
        = [&](int t) { return !tensors[t].constant.empty() || !tensors[t].constantInts.empty(); };
    // Marks the tensors that have values so far: the input, then each operator's result. A graph
    // that passes can be run in list order without sorting.
    std::vector<char> ready(tensors.size(), 0);
    ready[size_t(graph.input)] = 1;
    const auto bounded = [](int v) { return v >= 1 && v <= kMaxDimension; };
    for (const Operator &op : graph.operators) {
        if (op.outputs.size() != 1 || !valid(op.outputs[0]) || op.inputs.empty()
            || !valid(op.inputs[0])) {
            return fail(error, "an operator without one input and one output");
        }
        for (int t : op.inputs) {
            if (t == -1) {
                continue;
            }
            if (!valid(t)) {
                return fail(error, "an operator names a missing tensor");
            }
            if (!ready[size_t(t)] && !isConstant(t)) {
                return fail(error, "an operator reads a tensor no operator before it computes");
            }
        }
        const int y = op.outputs[0];
        // The buffer plan gives a tensor one span, from its writing to its last reading, which a
        // second writer would break. The graph's input counts as written.
        if (ready[size_t(y)] || isConstant(y)) {
            return fail(error, "an operator writes a tensor that already has its values");
        }
        ready[size_t(y)] = 1;
        // Tested for each kind of operator, also where a field is not used. A transposed
        // convolution's strides come straight from the file and meet their first test here.
        if (!bounded(op.strideH) || !bounded(op.strideW) || !bounded(op.dilationH)
            || !bounded(op.dilationW) || !bounded(op.filterH) || !bounded(op.filterW)) {
            return fail(error, "an operator with a stride, dilation or filter size out of range");
        }
    }
    return true;
}

} // namespace

// One operator made ready: prepare fills it with sizes, rearranged weights and padding, and run
// reads it without changing it.
struct Interpreter::Step
{
    // After folding, so its activation and output may come from the operator that followed it.
    Operator op;
    std::vector<float> weights; // in the kernel's layout
    // Padded with zeros to a multiple of 8 for a plain convolution; run takes the padded channel
    // count from its length.
    std::vector<float> bias;
    Dims in;
    Dims in2;
    Dims out;
    int kh = 1;
    int kw = 1;
    // Windows down and across. For a transposed convolution they describe the opposite direction,
    // from its output to its input.
    Window wy;
    Window wx;
    bool channelBroadcast = false; // second operand [c] over every pixel
    bool swapOperands = false; // the broadcast operand is the first
};

Interpreter::Interpreter(Graph graph)
    : m_graph(std::move(graph))
{ }

// Defined where Step is a complete type, since the steps are destroyed with the interpreter.
Interpreter::~Interpreter() = default;

// An interpreter whose prepare failed is destroyed here and never handed out, so run has no errors
// to report.
std::unique_ptr<Interpreter> Interpreter::create(Graph graph, std::string *error)
{
    std::unique_ptr<Interpreter> interpreter(new Interpreter(std::move(graph)));
    if (!interpreter->prepare(error)) {
        return nullptr;
    }
    return interpreter;
}

// Works in an order its parts depend on: graph checks, folding, one step per operator, the work
// limit, the buffer plan, the memory limit, and then the buffers. The plan needs the folded steps,
// because a result removed by folding gets no buffer. After a false return the object is only half
// prepared.
bool Interpreter::prepare(std::string *error)
{
    if (!checkGraph(m_graph, error)) {
        return false;
    }
    std::vector<Tensor> &tensors = m_graph.tensors;
    std::vector<Operator> ops = m_graph.operators;
    const auto isConstant
        = [&](int t) { return !tensors[t].constant.empty() || !tensors[t].constantInts.empty(); };
    // Consumers of each computed tensor: an activation that alone reads a convolution's result
    // is folded into the convolution.
    std::vector<int> readers(tensors.size(), 0);
    for (const Operator &op : ops) {
        for (int t : op.inputs) {
            if (t >= 0) {
                ++readers[t];
            }
        }
    }
    std::vector<Operator> folded;
    for (size_t i = 0; i < ops.size(); ++i) {
        Operator op = ops[i];
        const bool foldable = op.kind == OpKind::conv2d || op.kind == OpKind::depthwiseConv2d
            || op.kind == OpKind::add || op.kind == OpKind::transposeConv2d;
        // Folding removes the tensor between the two operators, so it must have one reading and
        // not be the graph's output. The activation must come next in the list, and an operator
        // with a fused one is left alone.
        if (foldable && op.activation == Activation::none && i + 1 < ops.size()
            && readers[op.outputs[0]] == 1 && op.outputs[0] != m_graph.output
            && ops[i + 1].inputs.size() == 1 && ops[i + 1].inputs[0] == op.outputs[0]) {
            const OpKind next = ops[i + 1].kind;
            std::optional<Activation> act;
            if (next == OpKind::relu) {
                act = Activation::relu;
            } else if (next == OpKind::relu6) {
                act = Activation::relu6;
            } else if (next == OpKind::hardSwish) {
                act = Activation::hardSwish;
            } else if (next == OpKind::logistic) {
                act = Activation::logistic;
            }
            if (act) {
                op.activation = *act;
                // A convolution from tensor 5 to 6 and a relu6 from 6 to 7 become one convolution
                // from 5 to 7 that clamps; the extra ++i skips the relu6.
                op.outputs[0] = ops[i + 1].outputs[0];
                ++i;
            }
        }
        folded.push_back(std::move(op));
    }

    m_sizes.resize(tensors.size());
    for (size_t t = 0; t < tensors.size(); ++t) {
        m_sizes[t] = elements(tensors[t].shape);
    }
    {
        const std::vector<int> &in = tensors[m_graph.input].shape;
        if (isConstant(m_graph.input) || in.size() != 4 || in[0] != 1 || m_sizes[m_graph.input] == 0
            || isConstant(m_graph.output)) {
            return fail(error, "the graph's input is not one picture");
        }
    }
    const auto expect
        = [&](bool condition, const std::string &what) { return condition || fail(error, what); };
    // The steps' weights and the widest convolution's unpacked rows, counted as they are made.
    size_t weightElements = 0;
    size_t scratchElements = 0;
    const auto tooMuchMemory
        = [] { return "the graph needs more memory than a picture model does"; };
    for (const Operator &op : folded) {
        Step s;
        s.op = op;
        const int x = op.inputs[0];
        const int y = op.outputs[0];
        // A step's first input and its output live in run-time buffers, which constants do not
        // have.
        if (isConstant(x) || isConstant(y)) {
            return fail(error, "an operator on constant data");
        }
        // Computed tensors are single pictures: [1, height, width, channels].
        const auto onePicture = [&](int t) {
            const std::vector<int> &shape = tensors[t].shape;
            // Refusing empty pictures here keeps zeros out of later divisions by a side, a pixel
            // count or a channel count.
            return shape.size() == 4 && shape[0] == 1 && m_sizes[t] > 0;
        };
        if (!onePicture(x) || !onePicture(y)) {
            return fail(error, "an operator on a tensor that is not one picture");
        }
        s.in = dimsOf(tensors[x].shape);
        s.out = dimsOf(tensors[y].shape);
        switch (op.kind) {
        case OpKind::conv2d:
        case OpKind::depthwiseConv2d:
        case OpKind::transposeConv2d: {
            if (!expect(op.inputs.size() >= 2 && op.inputs[1] >= 0
                            && !tensors[op.inputs[1]].constant.empty()
                            && tensors[op.inputs[1]].shape.size() == 4,
                        "a convolution without constant weights")) {
                return false;
            }
            const Tensor &w = tensors[op.inputs[1]];
            const int wo = w.shape[0];
            s.kh = w.shape[1];
            s.kw = w.shape[2];
            const int wi = w.shape[3];
            const int oc = s.out.c;
            // Zeros serve when the bias is missing or named -1. A computed bias has no constant
            // values and fails the size test.
            s.bias.assign(size_t(oc), 0.0f);
            if (op.inputs.size() >= 3 && op.inputs[2] >= 0) {
                const Tensor &b = tensors[op.inputs[2]];
                if (!expect(b.constant.size() == size_t(oc), "a bias of the wrong size")) {
                    return false;
                }
                s.bias = b.constant;
            }
            if (op.kind == OpKind::depthwiseConv2d) {
                if (!expect(wo == 1 && wi == oc && s.in.c == oc,
                            "depth-wise convolution with a channel multiplier")) {
                    return false;
                }
                s.weights = w.constant; // [1][kh][kw][c] is already [kh][kw][c]
            } else if (op.kind == OpKind::conv2d) {
                if (!expect(wo == oc && wi == s.in.c, "convolution weights of the wrong shape")) {
                    return false;
                }
                // [out][kh][kw][in] -> [kh][kw][in][out], out padded to a multiple of 8.
                const int ocp = (oc + 7) / 8 * 8;
                // With 21 output channels ocp is 24. The size is tested before the memory is
                // taken, since one channel padded to 8 makes the weights eight times as large.
                const size_t padded = size_t(s.kh) * s.kw * wi * ocp;
                if (weightElements + padded > kMaxRunElements) {
                    return fail(error, tooMuchMemory());
                }
                // The kernels write ocp channels per pixel, more than the output has, so such a
                // step writes to a scratch area first. Steps run one after another and share it;
                // the largest need decides.
                if (ocp != oc) {
                    scratchElements
                        = std::max(scratchElements, size_t(s.out.h) * size_t(s.out.w) * ocp);
                }
                s.weights.assign(padded, 0.0f);
                // Turns one filter per output into one row per input weight that holds its values
                // for all outputs. With 3 outputs padded to 8, weight k = 5 of output 2 goes to 5
                // * 8 + 2 = 42; the padded columns stay 0.
                for (int o = 0; o < oc; ++o) {
                    for (int k = 0; k < s.kh * s.kw * wi; ++k) {
                        s.weights[size_t(k) * ocp + o]
                            = w.constant[size_t(o) * s.kh * s.kw * wi + k];
                    }
                }
                s.bias.resize(size_t(ocp), 0.0f);
            } else {
                if (!expect(wo == oc && wi == s.in.c, "transposed weights of the wrong shape")) {
                    return false;
                }
                // Left in the file's order [out][kh][kw][in], because the loop in run sums along
                // the input channels, which are neighbours there.
                s.weights = w.constant;
            }
            if (op.kind == OpKind::transposeConv2d) {
                // The padding of the convolution this one reverses.
                s.wy = convWindow(s.out.h, s.kh, op.strideH, 1, op.paddingSame);
                s.wx = convWindow(s.out.w, s.kw, op.strideW, 1, op.paddingSame);
                // The window runs from output to input: an output side of 32 with filter 2 and
                // stride 2 must give an input side of 16.
                if (!expect(s.wy.out == s.in.h && s.wx.out == s.in.w,
                            "transposed convolution of unexpected size")) {
                    return false;
                }
            } else {
                s.wy = convWindow(s.in.h, s.kh, op.strideH, op.dilationH, op.paddingSame);
                s.wx = convWindow(s.in.w, s.kw, op.strideW, op.dilationW, op.paddingSame);
                // The kernels loop over the shape the file declares, so it must agree with the
                // size the window gives.
                if (!expect(s.wy.out == s.out.h && s.wx.out == s.out.w,
                            "convolution output of unexpected size")) {
                    return false;
                }
            }
            break;
        }
        case OpKind::averagePool2d:
            s.kh = op.filterH;
            s.kw = op.filterW;
            s.wy = convWindow(s.in.h, s.kh, op.strideH, 1, op.paddingSame);
            s.wx = convWindow(s.in.w, s.kw, op.strideW, 1, op.paddingSame);
            if (!expect(s.wy.out == s.out.h && s.wx.out == s.out.w && s.in.c == s.out.c,
                        "pooling output of unexpected size")) {
                return false;
            }
            break;
        case OpKind::mean: {
            if (!expect(op.inputs.size() == 2 && op.inputs[1] >= 0, "a mean without its axes")) {
                return false;
            }
            // Sorted, so that axes given as [2, 1] are accepted like [1, 2].
            std::vector<int32_t> axes = tensors[op.inputs[1]].constantInts;
            std::sort(axes.begin(), axes.end());
            if (!expect(axes == std::vector<int32_t>{1, 2} && tensors[x].shape.size() == 4
                            && s.out.h == 1 && s.out.w == 1 && s.out.c == s.in.c,
                        "a mean over other axes than height and width")) {
                return false;
            }
            break;
        }
        case OpKind::add:
        case OpKind::mul: {
            if (!expect(op.inputs.size() == 2 && op.inputs[1] >= 0,
                        "arithmetic needs two inputs")) {
                return false;
            }
            const int x2 = op.inputs[1];
            if (isConstant(x2) || !onePicture(x2)) {
                return fail(error, "arithmetic with a constant or a tensor that is not a picture");
            }
            s.in2 = dimsOf(tensors[x2].shape);
            const size_t na = m_sizes[x];
            const size_t nb = m_sizes[x2];
            if (na == nb && na == m_sizes[y]) {
                break;
            }
            // True for an operand of a single pixel: [1, 1, 1, 16] beside [1, 8, 8, 16] is 16
            // values repeated over 64 pixels.
            const auto isChannels
                = [&](size_t n, Dims d) { return n == size_t(d.c) && d.c == s.out.c; };
            if (nb < na && isChannels(nb, s.in2) && na == m_sizes[y]) {
                s.channelBroadcast = true;
            } else if (na < nb && isChannels(na, s.in) && nb == m_sizes[y]) {
                s.channelBroadcast = true;
                s.swapOperands = true;
            } else {
                return fail(error, "unsupported broadcast");
            }
            break;
        }
        case OpKind::relu:
        case OpKind::relu6:
        case OpKind::hardSwish:
        case OpKind::logistic:
            if (!expect(m_sizes[x] == m_sizes[y], "activation changes the size")) {
                return false;
            }
            break;
        case OpKind::resizeBilinear:
            if (!expect(s.in.c == s.out.c && !op.alignCorners, "unsupported resize")) {
                return false;
            }
            break;
        }
        weightElements += s.weights.size() + s.bias.size();
        if (weightElements > kMaxRunElements) {
            return fail(error, tooMuchMemory());
        }
        m_steps.push_back(std::move(s));
    }

    // The work of one run, counted from the steps as the kernels will do it (in floating point:
    // sizes within the bounds can still multiply past 64 bits). A graph within every bound of
    // size can still ask for minutes per picture: a wide filter over a large picture.
    const auto stepWork = [](const Step &s) {
        const double out = double(s.out.h) * s.out.w * s.out.c;
        const double window = double(s.kh) * s.kw;
        switch (s.op.kind) {
        case OpKind::conv2d:
            // Every output channel up to the next multiple of 8 is computed.
            return double(s.out.h) * s.out.w * double(s.bias.size()) * window * s.in.c + out;
        case OpKind::depthwiseConv2d:
            return out * window + out;
        case OpKind::transposeConv2d:
            return double(s.in.h) * s.in.w * window * s.out.c * s.in.c + out;
        case OpKind::averagePool2d:
            // Only the part of a window over the picture is summed.
            return out * std::min(s.kh, s.in.h) * std::min(s.kw, s.in.w) + out;
        case OpKind::mean:
            return double(s.in.h) * s.in.w * s.in.c;
        case OpKind::resizeBilinear:
            return out * 4;
        default:
            return out * 2;
        }
    };
    double work = 0;
    for (const Step &s : m_steps) {
        work += stepWork(s);
    }
    if (work > double(kMaxWorkPerRun)) {
        return fail(error, "the graph needs more work per picture than a picture model does");
    }

    // Buffers: each computed tensor takes a free buffer (the smallest that fits) when its step
    // runs; a buffer is freed after the last step that reads it.
    std::vector<int> lastRead(tensors.size(), -1);
    // Later steps overwrite earlier ones, so the last reader remains; -1 means never read.
    for (size_t i = 0; i < m_steps.size(); ++i) {
        for (int t : m_steps[i].op.inputs) {
            if (t >= 0) {
                lastRead[t] = int(i);
            }
        }
    }
    // A tensor that keeps -1 has no buffer: a constant, or a result removed by folding.
    m_bufferOf.assign(tensors.size(), -1);
    std::vector<size_t> capacity;
    std::vector<int> free;
    // With free buffers of 100 and 300 floats, a need of 200 takes the 300. A need of 400 fits
    // neither and grows the 300, the smallest addition. Growing is possible because these are
    // planned sizes; memory is allocated after the plan is complete.
    const auto take = [&](int tensor) {
        const size_t need = m_sizes[tensor];
        int best = -1;
        for (int b : free) {
            if (capacity[b] >= need && (best < 0 || capacity[b] < capacity[best])) {
                best = b;
            }
        }
        if (best < 0) {
            for (int b : free) {
                if (best < 0 || capacity[b] > capacity[best]) {
                    best = b;
                }
            }
        }
        if (best < 0) {
            best = int(capacity.size());
            capacity.push_back(0);
        } else {
            std::erase(free, best);
        }
        capacity[best] = std::max(capacity[best], need);
        m_bufferOf[tensor] = best;
    };
    // Taken before the first step, as the caller fills it before run. After its last reading it is
    // reused like the others, so the picture must be written again for each run.
    take(m_graph.input);
    for (size_t i = 0; i < m_steps.size(); ++i) {
        const Step &s = m_steps[i];
        // The output takes its buffer while the inputs still hold theirs, so a kernel does not
        // write over what it reads.
        for (int t : s.op.outputs) {
            take(t);
        }
        for (int t : s.op.inputs) {
            // The graph's output keeps its buffer, as run returns a pointer into it. The search of
            // the free list stops a step that reads one tensor twice from freeing its buffer
            // twice, which would hand it to two tensors at once.
            if (t >= 0 && m_bufferOf[t] >= 0 && lastRead[t] == int(i) && t != m_graph.output
                && std::find(free.begin(), free.end(), m_bufferOf[t]) == free.end()) {
                free.push_back(m_bufferOf[t]);
            }
        }
    }
    if (m_bufferOf[m_graph.output] < 0) {
        return fail(error, "the graph's output is never computed");
    }
    // Counts the 8 spare floats per buffer as they are allocated below, and comes before that
    // allocation, so a graph over the limit is refused first.
    size_t total = weightElements + scratchElements;
    for (size_t c : capacity) {
        total += c + 8;
    }
    if (total > kMaxRunElements) {
        return fail(error, tooMuchMemory());
    }
    for (size_t b = 0; b < capacity.size(); ++b) {
        m_buffers.emplace_back(capacity[b] + 8, 0.0f);
    }
    m_scratch.assign(scratchElements, 0.0f);
    // Everything needed is in the steps now; the weights are not kept twice.
    for (Tensor &t : tensors) {
        if (&t != &tensors[m_graph.input] && &t != &tensors[m_graph.output]) {
            // Swapping with an empty vector gives the memory back; clear() would keep it.
            std::vector<float>().swap(t.constant);
        }
    }
    return true;
}

// Accepts a model that maps one 3-channel picture to one value per pixel at the same size, such as
// [1, 144, 256, 3] to [1, 144, 256, 1]. Loading, preparing and this check each give their reason
// through error.
std::unique_ptr<Interpreter> readMaskModel(const std::string &path, std::string *error)
{
    auto graph = readGraphFile(path, error);
    if (!graph) {
        return nullptr;
    }
    auto net = Interpreter::create(std::move(*graph), error);
    if (!net) {
        return nullptr;
    }
    const std::vector<int> &in = net->inputShape();
    const std::vector<int> &out = net->outputShape();
    if (in.size() != 4 || in[0] != 1 || in[3] != 3 || out.size() != 4 || out[0] != 1
        || out[1] != in[1] || out[2] != in[2] || out[3] != 1) {
        fail(error, "the model's input or output is not a picture and its mask");
        return nullptr;
    }
    return net;
}

// The tensor must have a buffer, so not a constant or a folded result. Tensors share buffers at
// different times, so the contents hold for the span prepare planned.
float *Interpreter::data(int tensor)
{
    return m_buffers[size_t(m_bufferOf[tensor])].data();
}

const float *Interpreter::cdata(int tensor) const
{
    return m_buffers[size_t(m_bufferOf[tensor])].data();
}

float *Interpreter::input()
{
    return data(m_graph.input);
}

// Returns the output's values, which stay until the next run. Buffers and scratch area belong to
// the object, so two runs of one interpreter must not overlap.
const float *Interpreter::run()
{
    for (const Step &s : m_steps) {
        const Operator &op = s.op;
        const float *x = cdata(op.inputs[0]);
        const int yt = op.outputs[0];
        float *y = data(yt);
        const size_t n = m_sizes[yt];
        switch (op.kind) {
        case OpKind::conv2d: {
            const int ocp = int(s.bias.size());
            const bool padded = ocp != s.out.c;
            // Padded output channels are written to scratch rows and compacted.
            float *target = padded ? m_scratch.data() : y;
            Dims od = s.out;
            od.c = ocp;
            // A 1x1 filter at stride 1 has no padding and no neighbours, so the picture can be
            // taken as one long list of pixels.
            if (s.kh == 1 && s.kw == 1 && op.strideH == 1 && op.strideW == 1 && s.in.h == od.h
                && s.in.w == od.w) {
                pointwise(x, s.in.h * s.in.w, s.in.c, s.weights.data(), s.bias.data(), ocp, target);
            } else {
                convGeneral(x, s.in, s.weights.data(), s.bias.data(), od, s.kh, s.kw, op.strideH,
                            op.strideW, op.dilationH, op.dilationW, s.wy.padBefore, s.wx.padBefore,
                            target);
            }
            if (padded) {
                // With 21 of 24 channels kept, pixel 2 moves from float 48 to float 42.
                for (size_t p = 0; p < size_t(s.out.h) * s.out.w; ++p) {
                    std::memcpy(y + p * s.out.c, target + p * ocp, sizeof(float) * s.out.c);
                }
            }
            // After compaction, so that n, the output's real size, covers just the kept channels.
            activateAll(y, n, op.activation);
            break;
        }
        case OpKind::depthwiseConv2d:
            depthwise(x, s.in, s.weights.data(), s.bias.data(), s.out, s.kh, s.kw, op.strideH,
                      op.strideW, op.dilationH, op.dilationW, s.wy.padBefore, s.wx.padBefore, y);
            activateAll(y, n, op.activation);
            break;
        case OpKind::transposeConv2d: {
            const int oc = s.out.c;
            const int ic = s.in.c;
            // Several input pixels can add to one output pixel, so the bias is laid down once
            // before the loops add to it.
            for (size_t p = 0; p < size_t(s.out.h) * s.out.w; ++p) {
                std::memcpy(y + p * oc, s.bias.data(), sizeof(float) * oc);
            }
            for (int iy = 0; iy < s.in.h; ++iy) {
                for (int ix = 0; ix < s.in.w; ++ix) {
                    const float *ip = x + (size_t(iy) * s.in.w + ix) * ic;
                    for (int ky = 0; ky < s.kh; ++ky) {
                        // The convolution's mapping reversed: at stride 2 without padding, input
                        // row 3 and filter row 1 reach output row 7.
                        const int oy = iy * op.strideH - s.wy.padBefore + ky;
                        if (oy < 0 || oy >= s.out.h) {
                            continue;
                        }
                        for (int kx = 0; kx < s.kw; ++kx) {
                            const int ox = ix * op.strideW - s.wx.padBefore + kx;
                            if (ox < 0 || ox >= s.out.w) {
                                continue;
                            }
                            float *o = y + (size_t(oy) * s.out.w + ox) * oc;
                            for (int c = 0; c < oc; ++c) {
                                const float *wp
                                    = s.weights.data() + ((size_t(c) * s.kh + ky) * s.kw + kx) * ic;
                                float sum = 0;
                                for (int k = 0; k < ic; ++k) {
                                    sum += ip[k] * wp[k];
                                }
                                o[c] += sum;
                            }
                        }
                    }
                }
            }
            activateAll(y, n, op.activation);
            break;
        }
        case OpKind::averagePool2d: {
            const int c = s.out.c;
            for (int oy = 0; oy < s.out.h; ++oy) {
                for (int ox = 0; ox < s.out.w; ++ox) {
                    float *o = y + (size_t(oy) * s.out.w + ox) * c;
                    std::fill(o, o + c, 0.0f);
                    int count = 0;
                    // Only the part of the window over the picture: a filter's size is a number
                    // of the file's, not backed by any data.
                    const int top = oy * op.strideH - s.wy.padBefore;
                    const int left = ox * op.strideW - s.wx.padBefore;
                    // With 5 rows, filter 3, stride 2 and padding 1, the first window starts at
                    // -1: ky runs from 1 to 2 and sums rows 0 and 1.
                    const int kyEnd = std::min(s.kh, s.in.h - top);
                    const int kxEnd = std::min(s.kw, s.in.w - left);
                    for (int ky = std::max(0, -top); ky < kyEnd; ++ky) {
                        const int iy = top + ky;
                        for (int kx = std::max(0, -left); kx < kxEnd; ++kx) {
                            const int ix = left + kx;
                            const float *ip = x + (size_t(iy) * s.in.w + ix) * c;
                            for (int k = 0; k < c; ++k) {
                                o[k] += ip[k];
                            }
                            ++count;
                        }
                    }
                    // Divides by the pixels summed, not by the filter's size, so padding does not
                    // pull the edges towards 0.
                    const float scale = count > 0 ? 1.0f / float(count) : 0.0f;
                    for (int k = 0; k < c; ++k) {
                        o[k] = activate(o[k] * scale, op.activation);
                    }
                }
            }
            break;
        }
        case OpKind::mean: {
            const int c = s.out.c;
            const size_t pixels = size_t(s.in.h) * s.in.w;
            std::fill(y, y + c, 0.0f);
            for (size_t p = 0; p < pixels; ++p) {
                for (int k = 0; k < c; ++k) {
                    y[k] += x[p * c + k];
                }
            }
            for (int k = 0; k < c; ++k) {
                y[k] /= float(pixels);
            }
            break;
        }
        case OpKind::add:
        case OpKind::mul: {
            const bool mul = op.kind == OpKind::mul;
            const float *x2 = cdata(op.inputs[1]);
            if (!s.channelBroadcast) {
                addOrMul(x, x2, y, n, mul);
            } else if (s.swapOperands) {
                // The short operand comes first in the graph; the kernel wants the picture first.
                addOrMulChannels(x2, x, y, n / size_t(s.out.c), s.out.c, mul);
            } else {
                addOrMulChannels(x, x2, y, n / size_t(s.out.c), s.out.c, mul);
            }
            activateAll(y, n, op.activation);
            break;
        }
        case OpKind::relu:
        case OpKind::relu6:
        case OpKind::hardSwish:
        case OpKind::logistic: {
            if (x != y) {
                // activateAll works in place, so the values are copied first and the input stays
                // intact for later readers.
                std::memcpy(y, x, sizeof(float) * n);
            }
            const Activation a = op.kind == OpKind::relu ? Activation::relu
                : op.kind == OpKind::relu6               ? Activation::relu6
                : op.kind == OpKind::hardSwish           ? Activation::hardSwish
                                                         : Activation::logistic;
            activateAll(y, n, a);
            break;
        }
        case OpKind::resizeBilinear: {
            const int c = s.out.c;
            const float scaleY = float(s.in.h) / float(s.out.h);
            const float scaleX = float(s.in.w) / float(s.out.w);
            // Finds the two source indices around an output index and returns the second one's
            // share. From 2 pixels to 4 with half-pixel centres, index 1 gives 1.5 * 0.5 - 0.5 =
            // 0.25: pixels 0 and 1 at 0.75 and 0.25. Index 0 gives -0.25, where both indices clamp
            // to 0 and the shares 1.25 and -0.25 fall on one pixel, still adding up to 1.
            const auto source = [&](int v, float scale, int size, int &lo, int &hi) {
                const float at
                    = op.halfPixelCenters ? (float(v) + 0.5f) * scale - 0.5f : float(v) * scale;
                lo = std::clamp(int(std::floor(at)), 0, size - 1);
                hi = std::clamp(int(std::ceil(at)), 0, size - 1);
                return at - float(lo);
            };
            for (int oy = 0; oy < s.out.h; ++oy) {
                int y0 = 0;
                int y1 = 0;
                const float fy = source(oy, scaleY, s.in.h, y0, y1);
                for (int ox = 0; ox < s.out.w; ++ox) {
                    int x0 = 0;
                    int x1 = 0;
                    const float fx = source(ox, scaleX, s.in.w, x0, x1);
                    const float *p00 = x + (size_t(y0) * s.in.w + x0) * c;
                    const float *p01 = x + (size_t(y0) * s.in.w + x1) * c;
                    const float *p10 = x + (size_t(y1) * s.in.w + x0) * c;
                    const float *p11 = x + (size_t(y1) * s.in.w + x1) * c;
                    float *o = y + (size_t(oy) * s.out.w + ox) * c;
                    for (int k = 0; k < c; ++k) {
                        // The four shares add up to 1, so an even area keeps its value.
                        o[k] = p00[k] * (1 - fy) * (1 - fx) + p10[k] * fy * (1 - fx)
                            + p01[k] * (1 - fy) * fx + p11[k] * fy * fx;
                    }
                }
            }
            break;
        }
        }
    }
    // Still whole, because the plan gives the output's buffer to no other tensor after it is
    // written.
    return cdata(m_graph.output);
}

} // namespace qv::ml
