#include "QelShaderLibrary.h"

namespace {

// Each instance is one rectangle: the unit quad's corner (-1..1) picks a corner of the
// instance's frame, which the projection takes from view points (origin top left) to clip space.
constexpr const char* kViewVertex = R"(#version 330 core
layout(location = 0) in vec4 position;
layout(location = 1) in vec4 frame;
layout(location = 2) in vec4 bgcolor;
layout(std140) uniform QelResolution {
    vec4 resolution;  // layer width, height (points), contents scale, 0
    vec4 resolutionReserved[2];
};
layout(std140) uniform QelProjection {
    mat4 projection;
};
out vec4 color;
void main() {
    vec2 corner = (position.xy + 1.0) * 0.5;
    vec2 point = frame.xy + vec2(corner.x, 1.0 - corner.y) * frame.zw;
    gl_Position = projection * vec4(point, 0.0, 1.0);
    color = bgcolor;
}
)";

constexpr const char* kViewFragment = R"(#version 330 core
in vec4 color;
out vec4 fragColor;
void main() {
    fragColor = color;
}
)";

struct Entry {
    std::string_view name;
    QelShaderFunction function;
};

constexpr Entry kLibrary[] = {
    {"qel_view_vert", {QelShaderStage::vertex, kViewVertex}},
    {"qel_view_frag", {QelShaderStage::fragment, kViewFragment}},
};

}  // namespace

const QelShaderFunction* qelShaderFunction(std::string_view name) {
    for (const Entry& e : kLibrary)
        if (e.name == name) return &e.function;
    return nullptr;
}
