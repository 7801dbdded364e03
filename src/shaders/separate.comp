#version 440
// Connected-component labelling of opaque pixels for image separation, one invocation
// per pixel. labels[i] == 0xFFFFFFFF means "no label". Pass 0 seeds every opaque pixel
// with its own index, pass 1 joins neighbouring components (the host repeats it until
// nothing changes), pass 2 points every pixel at its component's root.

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
};

const uint kNoLabel = 0xFFFFFFFFu;

uint findRoot(uint i)
{
    uint current = i;
    for (int step = 0; step < 128; ++step) {
        uint next = labels[current];
        if (next == current || next == kNoLabel)
            break;
        current = next;
    }
    return current;
}

void unite(uint a, uint b)
{
    uint ra = findRoot(a);
    uint rb = findRoot(b);
    if (ra != rb)
        atomicMin(labels[max(ra, rb)], min(ra, rb));
}

void main()
{
    uint idx = gl_GlobalInvocationID.x;
    if (idx >= width * height)
        return;

    if (pass == 0u) {
        uint alpha = (pixels[idx] >> 24) & 0xFFu;
        labels[idx] = alpha > alphaThreshold ? idx : kNoLabel;
    } else if (pass == 1u) {
        if (labels[idx] == kNoLabel)
            return;
        uint x = idx % width;
        uint y = idx / width;
        if (x + 1u < width && labels[idx + 1u] != kNoLabel)
            unite(idx, idx + 1u);
        if (y + 1u < height && labels[idx + width] != kNoLabel)
            unite(idx, idx + width);
    } else {
        labels[idx] = findRoot(idx);
    }
}
