#version 440
// Connected-component labelling of opaque pixels for image separation, one invocation
// per pixel. labels[i] == 0xFFFFFFFF means "no label"; otherwise labels point along a
// tree towards the component's root, a pixel that labels itself, and a label is never
// larger than the index that holds it.
//
// Pass 0 seeds every opaque pixel with its own index. Pass 1 (merge) joins the roots of
// 4-neighbouring pixels, the larger root under the smaller, and reports into
// changed[flagIndex] whether it changed anything or met a chain longer than it follows;
// the host repeats it until one pass reports nothing, which leaves every pair of
// neighbours under one true root. Pass 2 (flatten) points every pixel at the root it
// reaches; the host runs it at the end, and after every merge pass once the first frame
// has not settled, so that deep trees get shallow.

layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer PixelBuf {
    uint pixels[];
};
layout(std430, binding = 1) coherent buffer LabelBuf {
    uint labels[];
};
layout(std140, binding = 2) uniform Params {
    uint width;
    uint height;
    uint alphaThreshold;
    uint pass;
    uint flagIndex;      // merge passes: the slot of `changed` they report into
    uint rowInvocations; // invocations per row of the dispatch grid
    uint reserved0;
    uint reserved1;
};
layout(std430, binding = 3) buffer FlagBuf {
    uint changed[];
};

const uint kNoLabel = 0xFFFFFFFFu;
const int kMaxSteps = 128;

// The root reached from i in at most kMaxSteps steps; `complete` turns false when the
// walk stopped before a root.
uint findRoot(uint i, inout bool complete)
{
    uint current = i;
    for (int step = 0; step < kMaxSteps; ++step) {
        uint next = labels[current];
        if (next == current || next == kNoLabel)
            return current;
        current = next;
    }
    complete = labels[current] == current;
    return current;
}

// Joins the roots of a and b; true when the label buffer changed.
bool unite(uint a, uint b, inout bool complete)
{
    uint ra = findRoot(a, complete);
    uint rb = findRoot(b, complete);
    if (ra == rb)
        return false;
    uint low = min(ra, rb);
    return atomicMin(labels[max(ra, rb)], low) > low;
}

void main()
{
    uint idx = gl_GlobalInvocationID.y * rowInvocations + gl_GlobalInvocationID.x;
    if (idx >= width * height)
        return;

    if (pass == 0u) {
        uint alpha = (pixels[idx] >> 24) & 0xFFu;
        labels[idx] = alpha > alphaThreshold ? idx : kNoLabel;
        return;
    }
    if (labels[idx] == kNoLabel)
        return;
    bool complete = true;
    if (pass == 1u) {
        uint x = idx % width;
        uint y = idx / width;
        bool changedHere = false;
        findRoot(idx, complete);
        if (x + 1u < width && labels[idx + 1u] != kNoLabel)
            changedHere = unite(idx, idx + 1u, complete) || changedHere;
        if (y + 1u < height && labels[idx + width] != kNoLabel)
            changedHere = unite(idx, idx + width, complete) || changedHere;
        if (changedHere || !complete)
            changed[flagIndex] = 1u;
    } else {
        labels[idx] = findRoot(idx, complete);
    }
}
