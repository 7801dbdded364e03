# The board's shader packs, baked at build time from the GLSL 440 sources in
# src/shaders/ by the shader baker (qsb) of the Qt version we build against: Qt 6.4
# reads only its own pack version, so packs are never committed. They land in the
# resources under ":/shaders/src/shaders/<name>.qsb".

set(_graphics_shaders
    src/shaders/atlas.vert
    src/shaders/atlas.frag
    src/shaders/grid.vert
    src/shaders/group.vert
    src/shaders/group.frag
    src/shaders/spawnpulse.vert
    src/shaders/spawnpulse.frag
    src/shaders/gradient.vert
    src/shaders/gradient.frag)

qt6_add_shaders(corvana_core "corvana_shaders"
    PREFIX "/shaders"
    GLSL "100es,120,150,330"
    HLSL 50
    MSL 12
    FILES ${_graphics_shaders})

# The separation compute pass needs storage buffers: GLSL 310 ES and 430.
qt6_add_shaders(corvana_core "corvana_compute_shaders"
    PREFIX "/shaders"
    GLSL "310es,430"
    HLSL 50
    MSL 12
    FILES src/shaders/separate.comp)
