#!/usr/bin/env python3
"""Writes the seeds of fuzz/seeds/person_model/, each small enough for the fuzzer's input size:
  small.tflite  a TFLite model of an 8x8 picture with every operator the camera's model reader
                runs (16-bit weights turned into floats, convolutions of both kinds and their
                transpose, pooling, a mean, arithmetic with a per-channel operand, activations,
                bilinear resizing);
  heavy.tflite  a model of a 1024x1024 picture whose 7x7 convolution asks for more work per
                picture than the reader allows (about 1.3 billion multiply-adds), refused before
                it runs;
  roomy.tflite  a model of a 4096x4096 picture within the work the reader allows, whose
                one-channel mask, written eight channels wide by the convolution, asks for far
                more memory than a picture model (about 1 GB a picture), refused before it runs;
  classifier.tflite  a model of another kind: an 8x8 picture in, four values for the whole
                picture out (not a mask of the picture).

    python3 fuzz/person_model_seed.py

The flat buffer is laid out front to back (each table after its vtable, everything a table
points to after it), which is all the reader asks of a layout.
"""
import math
import os
import random
import struct

# Schema numbers: builtin operators, tensor types, option table types.
ADD, AVERAGE_POOL_2D, CONV_2D, DEPTHWISE_CONV_2D, DEQUANTIZE = 0, 1, 3, 4, 6
LOGISTIC, MUL, RELU, RELU6, RESIZE_BILINEAR, CUSTOM, MEAN, HARD_SWISH = 14, 18, 19, 21, 23, 32, 40, 117
FLOAT32, FLOAT16, INT32 = 0, 1, 2
SAME, VALID = 0, 1


class Writer:
    """Objects are written in order; references are patched when their target is placed."""

    def __init__(self):
        self.out = bytearray()
        self.pending = []  # (position of a u32 offset, key of its target)
        self.placed = {}

    def align(self):
        while len(self.out) % 4:
            self.out.append(0)

    def place(self, key):
        self.align()
        self.placed[key] = len(self.out)

    def table(self, key, fields):
        """fields: list of (kind, value) by field index, None for absent; kind is a struct
        format for a scalar or "ref" for a reference to a key."""
        self.align()
        layout = []
        size = 4
        for entry in fields:
            if entry is None:
                layout.append(0)
                continue
            kind, _ = entry
            width = 4 if kind == "ref" else struct.calcsize(kind)
            size = (size + width - 1) // width * width
            layout.append(size)
            size += width
        size = (size + 3) // 4 * 4
        vtable = struct.pack("<HH", 4 + 2 * len(fields), size) + b"".join(
            struct.pack("<H", o) for o in layout)
        vtable_start = len(self.out)
        self.out += vtable
        self.align()
        start = len(self.out)
        self.placed[key] = start
        body = bytearray(size)
        struct.pack_into("<i", body, 0, start - vtable_start)
        for entry, offset in zip(fields, layout):
            if entry is None:
                continue
            kind, value = entry
            if kind == "ref":
                self.pending.append((start + offset, value))
            else:
                struct.pack_into("<" + kind, body, offset, value)
        self.out += body

    def vector(self, key, items, fmt):
        self.place(key)
        self.out += struct.pack("<I", len(items))
        for item in items:
            if fmt == "ref":
                self.pending.append((len(self.out), item))
                self.out += b"\0\0\0\0"
            else:
                self.out += struct.pack("<" + fmt, item)

    def bytes(self, key, data):
        self.place(key)
        self.out += struct.pack("<I", len(data)) + data

    def finish(self):
        for at, key in self.pending:
            target = self.placed[key]
            assert target > at, key
            struct.pack_into("<I", self.out, at, target - at)
        return bytes(self.out)


class Model:
    """Tensors and operators of one graph, written as a TFLite flat buffer by flat()."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.tensors = []  # (name, shape, type, data bytes or None)
        self.ops = []  # (builtin, inputs, outputs, options (type, fields) or None, custom options)

    def tensor(self, name, shape, kind=FLOAT32, data=None):
        self.tensors.append((name, shape, kind, data))
        return len(self.tensors) - 1

    def weights(self, name, shape, half=False):
        values = [self.rng.uniform(-0.5, 0.5) for _ in range(math.prod(shape))]
        fmt = "<%d%s" % (len(values), "e" if half else "f")
        if half:
            return self.tensor(name + "_f16", shape, FLOAT16, struct.pack(fmt, *values))
        return self.tensor(name, shape, FLOAT32, struct.pack(fmt, *values))

    def op(self, builtin, inputs, outputs, options=None, custom=None):
        self.ops.append((builtin, inputs, outputs, options, custom))

    def flat(self, picture, mask):
        tensors, ops = self.tensors, self.ops
        codes = sorted({o[0] for o in ops})
        w = Writer()
        w.out += b"\0\0\0\0TFL3"
        w.pending.append((0, "model"))
        w.table("model", [("I", 3), ("ref", "codes"), ("ref", "graphs"), None, ("ref", "buffers")])
        w.vector("codes", [("code", c) for c in codes], "ref")
        for c in codes:
            fields = [("b", min(c, 127)), None, ("i", 1), ("i", c)]
            if c == CUSTOM:
                fields[1] = ("ref", "custom name")
            w.table(("code", c), fields)
        w.bytes("custom name", b"Convolution2DTransposeBias")
        w.vector("graphs", ["graph"], "ref")
        w.table("graph", [("ref", "tensors"), ("ref", "inputs"), ("ref", "outputs"), ("ref", "ops")])
        w.vector("tensors", [("tensor", i) for i in range(len(tensors))], "ref")
        buffers = [b""]
        for i, (name, shape, kind, data) in enumerate(tensors):
            buffer = 0
            if data is not None:
                buffers.append(data)
                buffer = len(buffers) - 1
            w.table(("tensor", i), [("ref", ("shape", i)), ("b", kind), ("I", buffer), ("ref", ("name", i))])
            w.vector(("shape", i), shape, "i")
            w.bytes(("name", i), name.encode())
        w.vector("inputs", [picture], "i")
        w.vector("outputs", [mask], "i")
        w.vector("ops", [("op", i) for i in range(len(ops))], "ref")
        for i, (builtin, inputs, outputs, options, custom) in enumerate(ops):
            fields = [("I", codes.index(builtin)), ("ref", ("in", i)), ("ref", ("out", i)), None, None, None]
            if options:
                fields[3] = ("B", options[0])
                fields[4] = ("ref", ("options", i))
            if custom:
                fields[5] = ("ref", ("custom", i))
            w.table(("op", i), fields)
            w.vector(("in", i), inputs, "i")
            w.vector(("out", i), outputs, "i")
            if options:
                w.table(("options", i), options[1])
            if custom:
                w.bytes(("custom", i), custom)
        w.vector("buffers", [("buffer", i) for i in range(len(buffers))], "ref")
        for i, data in enumerate(buffers):
            w.table(("buffer", i), [("ref", ("data", i))] if data else [])
            if data:
                w.bytes(("data", i), data)
        model = w.finish()
        return model


def small():
    m = Model(7)
    picture = m.tensor("input", [1, 8, 8, 3])
    w0h = m.weights("w0", [8, 3, 3, 3], half=True)
    w0 = m.tensor("w0", [8, 3, 3, 3])
    m.op(DEQUANTIZE, [w0h], [w0])
    b0 = m.weights("b0", [8])
    t1 = m.tensor("t1", [1, 4, 4, 8])
    m.op(CONV_2D, [picture, w0, b0], [t1], (1, [("b", SAME), ("i", 2), ("i", 2), ("b", 0), ("i", 1), ("i", 1)]))
    t2 = m.tensor("t2", [1, 4, 4, 8])
    m.op(HARD_SWISH, [t1], [t2])
    wd = m.weights("wd", [1, 3, 3, 8])
    bd = m.weights("bd", [8])
    t3 = m.tensor("t3", [1, 4, 4, 8])
    m.op(DEPTHWISE_CONV_2D, [t2, wd, bd], [t3],
       (2, [("b", SAME), ("i", 1), ("i", 1), ("i", 1), ("b", 1), ("i", 1), ("i", 1)]))
    t4 = m.tensor("t4", [1, 2, 2, 8])
    m.op(AVERAGE_POOL_2D, [t3], [t4], (5, [("b", VALID), ("i", 2), ("i", 2), ("i", 2), ("i", 2), ("b", 0)]))
    axes = m.tensor("axes", [2], INT32, struct.pack("<ii", 1, 2))
    t5 = m.tensor("t5", [1, 1, 1, 8])
    m.op(MEAN, [t4, axes], [t5], (27, [("b", 1)]))
    w5 = m.weights("w5", [8, 1, 1, 8])
    b5 = m.weights("b5", [8])
    t6 = m.tensor("t6", [1, 1, 1, 8])
    m.op(CONV_2D, [t5, w5, b5], [t6], (1, [("b", SAME), ("i", 1), ("i", 1), ("b", 0)]))
    t7 = m.tensor("t7", [1, 1, 1, 8])
    m.op(LOGISTIC, [t6], [t7])
    t8 = m.tensor("t8", [1, 4, 4, 8])
    m.op(MUL, [t3, t7], [t8], (21, [("b", 0)]))
    t9 = m.tensor("t9", [1, 4, 4, 8])
    m.op(ADD, [t8, t3], [t9], (11, [("b", 0)]))
    t10 = m.tensor("t10", [1, 4, 4, 8])
    m.op(RELU, [t9], [t10])
    w10 = m.weights("w10", [4, 1, 1, 8])
    t11 = m.tensor("t11", [1, 4, 4, 4])
    m.op(CONV_2D, [t10, w10, -1], [t11], (1, [("b", SAME), ("i", 1), ("i", 1), ("b", 0)]))
    t12 = m.tensor("t12", [1, 4, 4, 4])
    m.op(RELU6, [t11], [t12])
    size = m.tensor("size", [2], INT32, struct.pack("<ii", 8, 8))
    t13 = m.tensor("t13", [1, 8, 8, 4])
    m.op(RESIZE_BILINEAR, [t12, size], [t13], (15, [None, None, ("b", 0), ("b", 1)]))
    w13 = m.weights("w13", [1, 1, 1, 4])
    t14 = m.tensor("t14", [1, 8, 8, 1])
    m.op(CONV_2D, [t13, w13], [t14], (1, [("b", SAME), ("i", 1), ("i", 1), ("b", 0)]))
    wt = m.weights("wt", [1, 2, 2, 4])
    bt = m.weights("bt", [1])
    t15 = m.tensor("t15", [1, 8, 8, 1])
    m.op(CUSTOM, [t12, wt, bt], [t15], None, struct.pack("<iii", 1, 2, 2))
    t16 = m.tensor("t16", [1, 8, 8, 1])
    m.op(ADD, [t14, t15], [t16], (11, [("b", 0)]))
    mask = m.tensor("mask", [1, 8, 8, 1])
    m.op(LOGISTIC, [t16], [mask])
    return m.flat(picture, mask)


def heavy():
    m = Model(11)
    picture = m.tensor("input", [1, 1024, 1024, 3])
    w0h = m.weights("w0", [8, 7, 7, 3], half=True)
    w0 = m.tensor("w0", [8, 7, 7, 3])
    m.op(DEQUANTIZE, [w0h], [w0])
    t1 = m.tensor("t1", [1, 1024, 1024, 8])
    m.op(CONV_2D, [picture, w0, -1], [t1], (1, [("b", SAME), ("i", 1), ("i", 1), ("b", 1)]))
    w1 = m.weights("w1", [1, 1, 1, 8])
    t2 = m.tensor("t2", [1, 1024, 1024, 1])
    m.op(CONV_2D, [t1, w1, -1], [t2], (1, [("b", SAME), ("i", 1), ("i", 1), ("b", 0)]))
    mask = m.tensor("mask", [1, 1024, 1024, 1])
    m.op(LOGISTIC, [t2], [mask])
    return m.flat(picture, mask)


def roomy():
    m = Model(17)
    picture = m.tensor("input", [1, 4096, 4096, 3])
    w0 = m.weights("w0", [1, 1, 1, 3])
    b0 = m.weights("b0", [1])
    t1 = m.tensor("t1", [1, 4096, 4096, 1])
    m.op(CONV_2D, [picture, w0, b0], [t1], (1, [("b", SAME), ("i", 1), ("i", 1), ("b", 0)]))
    mask = m.tensor("mask", [1, 4096, 4096, 1])
    m.op(LOGISTIC, [t1], [mask])
    return m.flat(picture, mask)


def classifier():
    m = Model(13)
    picture = m.tensor("input", [1, 8, 8, 3])
    w0 = m.weights("w0", [4, 3, 3, 3])
    b0 = m.weights("b0", [4])
    t1 = m.tensor("t1", [1, 4, 4, 4])
    m.op(CONV_2D, [picture, w0, b0], [t1], (1, [("b", SAME), ("i", 2), ("i", 2), ("b", 1)]))
    axes = m.tensor("axes", [2], INT32, struct.pack("<ii", 1, 2))
    t2 = m.tensor("t2", [1, 1, 1, 4])
    m.op(MEAN, [t1, axes], [t2], (27, [("b", 1)]))
    scores = m.tensor("scores", [1, 1, 1, 4])
    m.op(LOGISTIC, [t2], [scores])
    return m.flat(picture, scores)


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds", "person_model")
    os.makedirs(folder, exist_ok=True)
    for name, model in (("small.tflite", small()), ("heavy.tflite", heavy()),
                        ("roomy.tflite", roomy()), ("classifier.tflite", classifier())):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(model)
        print(name, len(model), "bytes")


if __name__ == "__main__":
    main()
