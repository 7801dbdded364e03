#version 440
// Group panels and hover bands: a quad with uv (0, 0)-(1, 1) over the panel.

layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUV;
layout(location = 0) out vec2 vUV;

layout(std140, binding = 0) uniform buf {
    mat4 uProjection;
    vec4 uColor;
    vec4 uRect;
    vec4 uBorderColor;
    vec4 uHighlight;
};

void main()
{
    vUV = aUV;
    gl_Position = uProjection * vec4(aPos, 0.0, 1.0);
}
