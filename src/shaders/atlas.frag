#version 440
// Samples the bound texture (an atlas page, an item texture, a tile, or the 1 x 1
// white texture for solid shapes), optionally greys it, then multiplies by uColorMod:
// (1, 1, 1, opacity) for straight-alpha sources, (o, o, o, o) for premultiplied ones.

layout(location = 0) in vec2 vUV;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 uProjection;
    vec4 uColorMod;
    vec4 uEffect; // x > 0.5: greyscale
};
layout(binding = 1) uniform sampler2D uAtlas;

void main()
{
    vec4 c = texture(uAtlas, vUV);
    if (uEffect.x > 0.5) {
        float l = dot(c.rgb, vec3(0.299, 0.587, 0.114));
        c.rgb = vec3(l);
    }
    fragColor = c * uColorMod;
}
