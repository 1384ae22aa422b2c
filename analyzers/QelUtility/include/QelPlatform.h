#pragma once
// Build-target flags. These are the Linux build's values: not a simulator, not iOS, not Mac
// Catalyst.
struct QelPlatform {
    QelPlatform() = delete;
    static constexpr bool isSimulator = false;
    static constexpr bool isiOS = false;
    static constexpr bool isCatalyst = false;
};
