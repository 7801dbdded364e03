#version 440
// Vertical gradient from uColor1 (top) to uColor2 (bottom), dithered by one 8-bit
// step of interleaved gradient noise so that slow gradients show no bands.

layout(location = 0) in vec2 vUV;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 uProjection;
    vec4 uColor1;
    vec4 uColor2;
};

float interleavedGradientNoise(vec2 x)
{
    return fract(52.9829189 * fract(dot(x, vec2(0.06711056, 0.00583715))));
}

void main()
{
    vec3 color = mix(uColor1.rgb, uColor2.rgb, vUV.y);
    float dither = (interleavedGradientNoise(gl_FragCoord.xy) - 0.5) / 255.0;
    fragColor = vec4(color + dither, 1.0);
}
