// nanovg's GL3 back end, built once for every user of the GL view and the offscreen tests.
//
// nanovg draws every call with one fragment program that works out a scissor, a stroke mask, a
// box gradient and a texture fetch for every pixel and then keeps one of them. On a GPU that is
// free; under a software rasteriser every branch is run for every pixel, which made the shading
// of pixels the largest cost of a panel's frame. So each call is drawn here with a lean program
// that holds only what its uniforms ask for (a solid colour, a gradient, an image, a stencil
// pass; with or without a scissor), computing those the same way, so the pixels are nanovg's.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "nanovg.h"

// nanovg binds a call's uniforms with glBindBufferRange just before its draws; that is where a
// lean program is picked. Its create and delete functions are wrapped by ours below.
static void leanBindUniforms(GLenum target, GLuint index, GLuint buffer, GLintptr offset,
                             GLsizeiptr size);
#define glBindBufferRange leanBindUniforms
#define nvgCreateGL3 nanovgCreateGL3
#define nvgDeleteGL3 nanovgDeleteGL3
#define NANOVG_GL3_IMPLEMENTATION 1
#include "nanovg_gl.h"
#undef glBindBufferRange
#undef nvgCreateGL3
#undef nvgDeleteGL3

// nanovg's header cannot be read twice here, so ours is not included: these are its names.
extern "C" {
NVGcontext* nvgCreateGL3(int flags);
void nvgDeleteGL3(NVGcontext* ctx);
}
void ostrelNanovgLeanPrograms(NVGcontext* ctx, bool on);
long ostrelNanovgLeanCalls(NVGcontext* ctx);

namespace {

// What a call's uniforms ask of its pixels.
enum Kind { Stencil, Solid, Gradient, Image, Textured, kKinds };

struct Variant {
    Kind kind;
    bool scissor;
    bool discards;
    int index() const { return (kind * 2 + scissor) * 2 + discards; }
};
constexpr int kVariants = kKinds * 4;

const char* kVertex = R"(#version 150 core
uniform vec2 viewSize;
in vec2 vertex;
in vec2 tcoord;
out vec2 ftcoord;
out vec2 fpos;
void main(void) {
    ftcoord = tcoord;
    fpos = vertex;
    gl_Position = vec4(2.0 * vertex.x / viewSize.x - 1.0, 1.0 - 2.0 * vertex.y / viewSize.y, 0, 1);
}
)";

// The uniform block is nanovg's layout; the defines before it pick what a program computes.
const char* kFragment = R"(
layout(std140) uniform frag {
    mat3 scissorMat;
    mat3 paintMat;
    vec4 innerCol;
    vec4 outerCol;
    vec2 scissorExt;
    vec2 scissorScale;
    vec2 extent;
    float radius;
    float feather;
    float strokeMult;
    float strokeThr;
    int texType;
    int type;
};
uniform sampler2D tex;
in vec2 ftcoord;
in vec2 fpos;
out vec4 outColor;

float scissorMask() {
#if SCISSOR
    vec2 sc = abs((scissorMat * vec3(fpos, 1.0)).xy) - scissorExt;
    sc = vec2(0.5, 0.5) - sc * scissorScale;
    return clamp(sc.x, 0.0, 1.0) * clamp(sc.y, 0.0, 1.0);
#else
    return 1.0;
#endif
}

vec4 texel(vec2 pt) {
    vec4 color = texture(tex, pt);
    if (texType == 1) color = vec4(color.xyz * color.w, color.w);
    if (texType == 2) color = vec4(color.x);
    return color;
}

float sdroundrect(vec2 pt, vec2 ext, float rad) {
    vec2 ext2 = ext - vec2(rad, rad);
    vec2 d = abs(pt) - ext2;
    return min(max(d.x, d.y), 0.0) + length(max(d, 0.0)) - rad;
}

void main(void) {
#if EDGE_AA
    float strokeAlpha = min(1.0, (1.0 - abs(ftcoord.x * 2.0 - 1.0)) * strokeMult) * min(1.0, ftcoord.y);
#if DISCARDS
    if (strokeAlpha < strokeThr) discard;
#endif
#else
    float strokeAlpha = 1.0;
#endif
#if KIND_STENCIL
    outColor = vec4(1, 1, 1, 1);
#elif KIND_SOLID
    outColor = innerCol * (strokeAlpha * scissorMask());
#elif KIND_GRADIENT
    vec2 pt = (paintMat * vec3(fpos, 1.0)).xy;
    float d = clamp((sdroundrect(pt, extent, radius) + feather * 0.5) / feather, 0.0, 1.0);
    outColor = mix(innerCol, outerCol, d) * (strokeAlpha * scissorMask());
#elif KIND_IMAGE
    vec2 pt = (paintMat * vec3(fpos, 1.0)).xy / extent;
    outColor = texel(pt) * innerCol * (strokeAlpha * scissorMask());
#elif KIND_TEXTURED
    outColor = texel(ftcoord) * scissorMask() * innerCol;
#endif
}
)";

struct Lean {
    GLNVGcontext* gl = nullptr;
    bool on = true;
    GLuint programs[kVariants] = {};
    GLint viewSize[kVariants] = {};
    bool viewSet[kVariants] = {};
    bool failed[kVariants] = {};
    GLuint current = 0;
    long calls = 0;  // uniform bindings drawn with a lean program
};

std::mutex leansMutex;
std::unordered_map<GLNVGcontext*, Lean> leans;

thread_local Lean* flushing = nullptr;

GLuint compile(GLenum stage, const char* const* parts, int count) {
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, count, parts, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// A program that fails to build leaves the call to nanovg's own, so a driver that refuses one
// still draws correctly.
GLuint build(Lean& lean, Variant v) {
    static const char* kinds[kKinds] = {"KIND_STENCIL", "KIND_SOLID", "KIND_GRADIENT",
                                        "KIND_IMAGE", "KIND_TEXTURED"};
    char defines[256];
    std::snprintf(defines, sizeof defines,
                  "#version 150 core\n#define %s 1\n#define SCISSOR %d\n#define DISCARDS %d\n"
                  "#define EDGE_AA %d\n",
                  kinds[v.kind], v.scissor ? 1 : 0, v.discards ? 1 : 0,
                  (lean.gl->flags & NVG_ANTIALIAS) ? 1 : 0);
    const char* fragmentParts[] = {defines, kFragment};
    GLuint vertex = compile(GL_VERTEX_SHADER, &kVertex, 1);
    GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentParts, 2);
    GLuint program = 0;
    if (vertex && fragment) {
        program = glCreateProgram();
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        glBindAttribLocation(program, 0, "vertex");
        glBindAttribLocation(program, 1, "tcoord");
        glLinkProgram(program);
        GLint ok = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) {
            glDeleteProgram(program);
            program = 0;
        }
    }
    if (vertex) glDeleteShader(vertex);
    if (fragment) glDeleteShader(fragment);
    if (program) {
        // A stencil pass reads no uniforms, so its block may be gone.
        GLuint block = glGetUniformBlockIndex(program, "frag");
        if (block != GL_INVALID_INDEX) glUniformBlockBinding(program, block, GLNVG_FRAG_BINDING);
        GLuint previous = lean.current;
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "tex"), 0);
        glUseProgram(previous);
        lean.viewSize[v.index()] = glGetUniformLocation(program, "viewSize");
    }
    return program;
}

Variant variantOf(const GLNVGfragUniforms& frag) {
    Variant v{};
    switch (frag.type) {
    case NSVG_SHADER_SIMPLE: v.kind = Stencil; break;
    case NSVG_SHADER_FILLIMG: v.kind = Image; break;
    case NSVG_SHADER_IMG: v.kind = Textured; break;
    default:
        v.kind = std::memcmp(&frag.innerCol, &frag.outerCol, sizeof frag.innerCol) == 0 ? Solid
                                                                                      : Gradient;
    }
    // nanovg's "no scissor" is a zero matrix with unit extent and scale: its mask is exactly 1.
    static const float zero[12] = {};
    v.scissor = !(frag.scissorExt[0] == 1.0f && frag.scissorExt[1] == 1.0f &&
                  frag.scissorScale[0] == 1.0f && frag.scissorScale[1] == 1.0f &&
                  std::memcmp(frag.scissorMat, zero, sizeof zero) == 0);
    // The stroke mask lies in [0, 1], so a negative threshold never discards.
    v.discards = frag.strokeThr >= 0.0f;
    return v;
}

GLuint programFor(Lean& lean, const GLNVGfragUniforms& frag) {
    Variant v = variantOf(frag);
    int i = v.index();
    if (!lean.programs[i] && !lean.failed[i]) {
        lean.programs[i] = build(lean, v);
        lean.failed[i] = lean.programs[i] == 0;
    }
    if (!lean.programs[i]) return lean.gl->shader.prog;
    ++lean.calls;
    if (!lean.viewSet[i]) {
        if (lean.current != lean.programs[i]) glUseProgram(lean.programs[i]);
        lean.current = lean.programs[i];
        glUniform2fv(lean.viewSize[i], 1, lean.gl->view);
        lean.viewSet[i] = true;
    }
    return lean.programs[i];
}

void leanFlush(void* uptr) {
    auto* gl = static_cast<GLNVGcontext*>(uptr);
    Lean* lean = nullptr;
    {
        std::lock_guard<std::mutex> lock(leansMutex);
        auto it = leans.find(gl);
        if (it != leans.end() && it->second.on) lean = &it->second;
    }
    if (lean) {
        // nanovg's flush starts with its own program bound.
        lean->current = gl->shader.prog;
        std::fill(std::begin(lean->viewSet), std::end(lean->viewSet), false);
    }
    flushing = lean;
    glnvg__renderFlush(uptr);
    flushing = nullptr;
}

void leanDelete(void* uptr) {
    auto* gl = static_cast<GLNVGcontext*>(uptr);
    {
        std::lock_guard<std::mutex> lock(leansMutex);
        auto it = leans.find(gl);
        if (it != leans.end()) {
            for (GLuint program : it->second.programs)
                if (program) glDeleteProgram(program);
            leans.erase(it);
        }
    }
    glnvg__renderDelete(uptr);
}

} // namespace

static void leanBindUniforms(GLenum target, GLuint index, GLuint buffer, GLintptr offset,
                             GLsizeiptr size) {
    glBindBufferRange(target, index, buffer, offset, size);
    Lean* lean = flushing;
    if (!lean) return;
    GLuint program = programFor(*lean, *nvg__fragUniformPtr(lean->gl, int(offset)));
    if (program != lean->current) {
        glUseProgram(program);
        lean->current = program;
    }
}

NVGcontext* nvgCreateGL3(int flags) {
    NVGcontext* ctx = nanovgCreateGL3(flags);
    if (!ctx) return nullptr;
    NVGparams* params = nvgInternalParams(ctx);
    auto* gl = static_cast<GLNVGcontext*>(params->userPtr);
    {
        std::lock_guard<std::mutex> lock(leansMutex);
        leans[gl].gl = gl;
    }
    params->renderFlush = leanFlush;
    params->renderDelete = leanDelete;
    return ctx;
}

void nvgDeleteGL3(NVGcontext* ctx) { nanovgDeleteGL3(ctx); }

void ostrelNanovgLeanPrograms(NVGcontext* ctx, bool on) {
    auto* gl = static_cast<GLNVGcontext*>(nvgInternalParams(ctx)->userPtr);
    std::lock_guard<std::mutex> lock(leansMutex);
    auto it = leans.find(gl);
    if (it != leans.end()) it->second.on = on;
}

long ostrelNanovgLeanCalls(NVGcontext* ctx) {
    auto* gl = static_cast<GLNVGcontext*>(nvgInternalParams(ctx)->userPtr);
    std::lock_guard<std::mutex> lock(leansMutex);
    auto it = leans.find(gl);
    return it != leans.end() ? it->second.calls : 0;
}
