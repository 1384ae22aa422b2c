#pragma once
// The identity table the build generates (QelDeliverables.cpp.in): one row per deliverable of
// the suite.
#include <span>

struct QelDeliverableIdentity {
    const char* deliverable;   // the deliverable's name, as the build calls it
    const char* name;          // CFBundleName
    const char* shortVersion;  // CFBundleShortVersionString
    const char* build;         // CFBundleVersion
};

std::span<const QelDeliverableIdentity> qelDeliverableIdentities();
