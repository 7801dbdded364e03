#version 440
// Rounded group panel with a 1.5-pixel inner border and an optional hover band on one
// edge or corner. uRect = (half width, half height, corner radius, 0) in the panel's
// units; uHighlight = (band type 1..8 or 0, band amount, white band flag, 0).

layout(location = 0) in vec2 vUV;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 uProjection;
    vec4 uColor;
    vec4 uRect;
    vec4 uBorderColor;
    vec4 uHighlight;
};

float roundedRectSDF(vec2 p, vec2 h, float r)
{
    vec2 q = abs(p) - h + r;
    return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
}

void main()
{
    vec2 h = uRect.xy;
    float r = min(uRect.z, min(h.x, h.y));
    vec2 p = (vUV - 0.5) * h * 2.0;

    float d = roundedRectSDF(p, h, r);
    float aa = fwidth(d);
    float shape = 1.0 - smoothstep(-aa, aa, d);

    float mask = 0.0;
    float t = uHighlight.x;
    if (t > 0.5) {
        float left = -h.x + r;
        float right = h.x - r;
        float top = -h.y + r;
        float bottom = h.y - r;
        float f = 15.0 * aa;
        float sLeft = 1.0 - smoothstep(left - f, left + f, p.x);
        float sRight = smoothstep(right - f, right + f, p.x);
        float sTop = 1.0 - smoothstep(top - f, top + f, p.y);
        float sBottom = smoothstep(bottom - f, bottom + f, p.y);
        float midX = (1.0 - sLeft) * (1.0 - sRight);
        float midY = (1.0 - sTop) * (1.0 - sBottom);
        int kind = int(floor(t + 0.5));
        if (kind == 1)
            mask = p.y <= 0.0 ? midX : 0.0;
        else if (kind == 2)
            mask = p.y >= 0.0 ? midX : 0.0;
        else if (kind == 3)
            mask = p.x <= 0.0 ? midY : 0.0;
        else if (kind == 4)
            mask = p.x >= 0.0 ? midY : 0.0;
        else if (kind == 5)
            mask = sTop * sLeft;
        else if (kind == 6)
            mask = sTop * sRight;
        else if (kind == 7)
            mask = sBottom * sLeft;
        else if (kind == 8)
            mask = sBottom * sRight;
        mask = clamp(mask, 0.0, 1.0);
    }

    float border = smoothstep(-1.5 * aa, -0.5 * aa, d) * shape;
    float hover = (1.0 - smoothstep(1.5, 2.5, abs(d) / max(aa, 0.001))) * mask * uHighlight.y;
    vec3 hoverColor = mix(vec3(0.35, 0.75, 1.0), vec3(1.0), uHighlight.z);

    vec3 rgb = uColor.rgb;
    float alpha = shape * uColor.a;
    rgb = mix(rgb, uBorderColor.rgb, border);
    alpha = max(alpha, border * uBorderColor.a);
    rgb = mix(rgb, hoverColor, hover);
    alpha = max(alpha, hover);
    fragColor = vec4(rgb, alpha);
}
