// The bundle's only export: what the application calls after loading it.
#include "OstrelUpdater.h"

extern "C" __attribute__((visibility("default"))) void OstrelUpdater_start() {
    ostrel::updater::OstrelUpdater::start();
}
