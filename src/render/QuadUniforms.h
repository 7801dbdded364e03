// The quad pipelines' uniform block, shared by the viewport's resources, its frame passes
// and the atlas pages' bindings.
#pragma once

// Bytes of one slot of the quad uniform block (std140: mat4 at 0, then two vec4s).
constexpr int kQuadUniformBytes = 96;

// Slots of the quad uniform buffer every frame fills (slots from here on belong to items
// with their own opacity or greyscale).
constexpr int kFixedSlots = 10;
