#pragma once
// The library's shader table: GLSL 3.30 core sources looked up by function name.
#include <string_view>

enum class QelShaderStage { vertex, fragment };

struct QelShaderFunction {
    QelShaderStage stage;
    const char* source;
};

// The function of that name, or null.
const QelShaderFunction* qelShaderFunction(std::string_view name);
