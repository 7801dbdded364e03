#version 440
// Full-widget background quad for the gradient.

layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUV;
layout(location = 0) out vec2 vUV;

layout(std140, binding = 0) uniform buf {
    mat4 uProjection;
    vec4 uColor1;
    vec4 uColor2;
};

void main()
{
    vUV = aUV;
    gl_Position = uProjection * vec4(aPos, 0.0, 1.0);
}
