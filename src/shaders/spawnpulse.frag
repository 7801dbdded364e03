#version 440
// A rectangular ring of thickness 2 w centred on the box outline.
// uParams = (half width, half height, half thickness w, 0) in pixels.

layout(location = 0) in vec2 vLocal;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 uProjection;
    vec4 uColor;
    vec4 uParams;
};

float sdBox(vec2 p, vec2 h)
{
    vec2 q = abs(p) - h;
    return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0);
}

void main()
{
    float dist = abs(sdBox(vLocal, uParams.xy)) - uParams.z;
    float aa = max(fwidth(dist), 0.0001);
    float band = 1.0 - smoothstep(-aa, aa, dist);
    fragColor = vec4(uColor.rgb, uColor.a * band);
}
